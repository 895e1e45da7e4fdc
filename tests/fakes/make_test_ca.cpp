// Writes a fresh throwaway CA and the server certificates into the directory given as the
// only argument, and prints the path of each file, one "name path" pair a line.
#include <cstdio>

#include "tests/fakes/test_ca.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_ca DIR\n");
        return 2;
    }
    auto ca = fakes::TestCa::Create(argv[1]);
    if (!ca) {
        std::fprintf(stderr, "%s\n", ca.error().Text().c_str());
        return 1;
    }
    const fakes::ServerIdentity server = (*ca)->Identity(fakes::Leaf::Good);
    std::printf("ca %s\nother-ca %s\nserver-cert %s\nserver-key %s\n", (*ca)->CaFile().c_str(),
                (*ca)->OtherCaFile().c_str(), server.CertFile.c_str(), server.KeyFile.c_str());
    return 0;
}
