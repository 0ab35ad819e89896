// Memory freed by an answer handed back to the system.
//
// An answer builds tens of megabytes of views and frees them when it is sent; the C library
// keeps freed memory for the next allocation, and glibc keeps it per arena, one an answering
// thread, so that an idle server would stay at the size of its largest answers times its
// workers. Where the library can be asked, the free memory goes back after each answer and
// the arenas are fewer; elsewhere both do nothing.
#pragma once

namespace vmlab::server {

// Called once before the workers start: at most `arenas` allocator arenas.
void limit_allocator_arenas(int arenas);

// Called after an answer: the free memory of every arena back to the system.
void give_back_free_memory();

}  // namespace vmlab::server
