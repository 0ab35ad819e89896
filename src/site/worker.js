// The static site's answers: the page posts {id, method, path, body} here and gets back
// {id, status, body}, answered by the same C++ function the server answers with, compiled to
// WebAssembly (vmlab.js, vmlab.wasm). Being a worker, a long run never holds up the page.
'use strict';

importScripts('vmlab.js');

const ready = createVmlab().then((module) => {
  const answer = module.cwrap('vmlab_site_answer', 'string', ['string', 'string', 'string']);
  const status = module.cwrap('vmlab_site_status', 'number', []);
  return {answer, status};
});

self.onmessage = async (event) => {
  const {id, method, path, body} = event.data;
  try {
    const vmlab = await ready;
    const text = vmlab.answer(method, path, body || '');
    self.postMessage({id, status: vmlab.status(), body: text});
  } catch (error) {
    // A trap (memory the browser would not give, say) ends this module; the page starts another.
    self.postMessage({id, status: 500, body: JSON.stringify({error: `the WebAssembly module stopped: ${error.message}`}), broken: true});
  }
};
