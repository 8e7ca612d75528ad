// mirrel's command line fed with arbitrary arguments: the options, the boot
// file name and its limit, and the text handed to the network.
#include "fuzz_args.h"
#include "mirrel/hostser.h"

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();  // -:i and the messages
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static std::vector<char> storage;
    std::vector<char *> argv = fuzz_arguments("mirrel", data, size, storage);
    int argc = (int)argv.size() - 1;
    test_error_flag = 0;
    link_base = 0;
    tcominptr = tcomoutptr = 0;
    char boot_file_name[boot_name_size] = "";
    int16_t analyse_host = 0;
    int16_t code = parse_command(argc, argv.data(), boot_file_name, &analyse_host);
    FUZZ_CHECK(code == 0 || code == 16);
    FUZZ_CHECK(tcominptr >= 0 && tcominptr <= tcom_size);
    FUZZ_CHECK((made_of_arguments<tcom_size>(tcom, tcominptr, argv.data(), argc)));
    FUZZ_CHECK(link_base >= 0 && link_base <= 0xFFFF);
    FUZZ_CHECK(analyse_host == 0 || analyse_host == 1);
    FUZZ_CHECK(memchr(boot_file_name, '\0', boot_name_size) != nullptr);
    bool named = boot_file_name[0] == '\0';
    for (int i = 2; i < argc && !named; i++) named = strcmp(boot_file_name, argv[i]) == 0;
    FUZZ_CHECK(named);  // an argument whole, never cut short
    char back[tcom_size];
    int16_t got = tcomread(back, tcom_size);
    FUZZ_CHECK(got == tcominptr && memcmp(back, tcom, (size_t)got) == 0);
    FUZZ_CHECK(tcomread(back, 1) == 0);
    return 0;
}
