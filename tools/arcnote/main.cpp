// arcnote ARCHIVE.ZIP COMMENT.TXT: see tools/arcnote/arcnote.h.
#include <iostream>

#include "tools/arcnote/arcnote.h"

int main(int argc, char** argv) {
  return keld::RunArcnote(std::vector<std::string>(argv + 1, argv + argc),
                          std::cout);
}
