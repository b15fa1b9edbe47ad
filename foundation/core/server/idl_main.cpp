// Writes the readable description of the type library KVFC1Lib (interface definition
// language) to the file named on the command line.
#include <cstdio>
#include <fstream>

#include "com/object.h"
#include "type_library.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kvfc1_idl <output.idl>\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << kvcom::WriteIdl(kvfc1::TypeLibrary());
  return out.good() ? 0 : 1;
}
