// A memory image through its reader, then a step-limited run of the memory machine on it.
//
// Invariants: a rejected image yields no cells; an accepted one, written back as decimal
// numbers, reads back into the same cells; a halted run stands on a halt code and a faulted
// one reports the counter it stopped at.
//
// One machine serves every input: a new one would cost a new 400 MB block, which under
// AddressSanitizer takes about 0.1 s. After each run the image's cells and every cell an
// add or subtract wrote are cleared and the machine is reset, so that every input starts from
// the state of a new machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/memory_image.h"
#include "support.h"
#include "vm/memorymachine/memorymachine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vmlab;
    using namespace vmlab::fuzz;

    const MemoryImage image = read_memory_image(as_text(data, size));
    if (image.error) {
        check(image.cells.empty(), "cells returned beside an image error");
        return 0;
    }
    std::string written;
    for (int cell : image.cells)
        written += std::to_string(cell) + '\n';
    const MemoryImage again = read_memory_image(written);
    check(!again.error && again.cells == image.cells, "the written image does not read back");

    static memorymachine machine;
    machine.reset();
    for (int address = 0; address < 256; ++address)
        check(machine.snapshot().memory.at(address) == 0,
              "a cell of an earlier input was not cleared");
    for (std::size_t address = 0; address < image.cells.size(); ++address)
        machine.set_memory(static_cast<int>(address), image.cells[address]);
    // The cells the run wrote, as the machine reports them, are cleared for the next input.
    std::vector<int> targets;
    machine.interpret(step_limit, [&](int, const memorymachine::step_record& done) {
        if (done.written)
            targets.push_back(*done.written);
    });
    const state_record state = machine.snapshot();
    if (state.end == run_end::halted)
        check(state.memory.at(*state.counter) == memorymachine::HALT,
              "halted away from a halt code");
    if (state.fault)
        check(state.fault->counter == *state.counter, "the fault and the counter disagree");

    for (std::size_t address = 0; address < image.cells.size(); ++address)
        machine.set_memory(static_cast<int>(address), 0);
    for (int address : targets)
        machine.set_memory(address, 0);
    return 0;
}
