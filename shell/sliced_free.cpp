// The program's operator delete: a block of kSlicedFreeAbove or more gives its pages back in
// slices before it is freed (release_pages), so a thread that lets go of a text or a buffer of
// hundreds of MB never holds the memory map against the window's main loop for the whole unmap.
// operator new stays the library's (malloc), so every block still goes back through free.
//
// Linked into the program's own executables only (an object library, never the shell's archive,
// from which every binary that links the shell would take it): a memory checker replaces the
// library's new and delete and would take this one's free for a mismatch. Sanitizers bring
// their own operator delete, and under them this file defines none.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "shell/allocator.hpp"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

void free_block(void* p, std::size_t size) noexcept {
  if (size >= molvek::shell::kSlicedFreeAbove) molvek::shell::release_pages(p, size);
  std::free(p);
}

}  // namespace

void operator delete(void* p) noexcept {
  if (p != nullptr) free_block(p, ::malloc_usable_size(p));
}
void operator delete[](void* p) noexcept {
  if (p != nullptr) free_block(p, ::malloc_usable_size(p));
}
void operator delete(void* p, std::size_t size) noexcept {
  if (p != nullptr) free_block(p, size);
}
void operator delete[](void* p, std::size_t size) noexcept {
  if (p != nullptr) free_block(p, size);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }

#endif
