// hoxter's command line fed with arbitrary arguments: the options and their
// numbers, the boot file name, and the text handed to the network.
#include "fuzz_args.h"
#include "hoxter/hoxter.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();  // -:i and the messages
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<char> storage;
    std::vector<char *> argv = fuzz_arguments("hoxter", data, size, storage);
    int argc = (int)argv.size() - 1;
    reset_host = 1;
    analyse_host = 0;
    link_base = option_flag = board_size_flag = 0;
    test_error_flag = 0;
    tcominptr = tcomoutptr = 0;
    char *boot_file_name = nullptr;
    int16_t code = parse_command(argc, argv.data(), &boot_file_name);
    FUZZ_CHECK(code == 0 || code == 16);
    FUZZ_CHECK(tcominptr >= 0 && tcominptr <= tcom_size);
    FUZZ_CHECK((made_of_arguments<tcom_size>(tcom, tcominptr, argv.data(), argc)));
    bool named = boot_file_name == nullptr;
    for (int i = 2; i < argc && !named; i++) named = boot_file_name == argv[i];
    FUZZ_CHECK(named);  // the argument after -:b or -:c itself
    char back[tcom_size];
    int16_t got = tcomread(back, tcom_size);
    FUZZ_CHECK(got == tcominptr && memcmp(back, tcom, (size_t)got) == 0);
    FUZZ_CHECK(tcomread(back, 1) == 0);
    return 0;
}
