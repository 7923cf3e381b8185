// Test helper: `plist_tool json FILE` prints the canonical JSON of the value
// tree read from FILE; `plist_tool xml IN OUT` reads IN and writes it as an
// XML property list to OUT. Errors go to stderr with exit code 1.
#include <clocale>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "common/plist/plist_read.h"
#include "common/plist/plist_xml_write.h"
#include "plist_json.h"

namespace {

std::vector<char> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

boost::any read_plist_file(const char* path) {
  const std::vector<char> bytes = read_file(path);
  boost::any value;
  Plist::readPlist(bytes.data(), static_cast<int64_t>(bytes.size()), value);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  // Run in the user's locale, as the agent's toolkit does.
  std::setlocale(LC_ALL, "");
  try {
    if (argc == 3 && std::strcmp(argv[1], "json") == 0) {
      std::cout << plist_test::to_json(read_plist_file(argv[2])) << '\n';
      return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "xml") == 0) {
      std::vector<char> xml;
      Plist::writePlistToBuffer(xml, read_plist_file(argv[2]));
      std::ofstream out(argv[3], std::ios::binary);
      out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
      return out ? 0 : 1;
    }
    std::cerr << "usage: plist_tool json FILE | plist_tool xml IN OUT\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
