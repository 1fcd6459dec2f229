// spulwerk-cli: the engine from the command line.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts("spulwerk-cli");
        return 0;
    }
    return 2;
}
