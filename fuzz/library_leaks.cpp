// Linked into every fuzz target: LeakSanitizer takes its suppressions from library-leaks.supp
// beside this file (the decoding libraries' own leaks; the file says which and why), and records
// whole allocation stacks, without which a block allocated inside a library built without frame
// pointers shows no more than that library's name, and no suppression could name the call it was
// lost in (it costs a fuzz run about a tenth of its speed).
extern "C" const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0:suppressions=" ZOLK_FUZZ_LEAK_SUPPRESSIONS;
}
