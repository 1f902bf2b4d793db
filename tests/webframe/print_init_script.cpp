// Prints the page start-up script the app injects, for the script's own tests;
// with "answer", reads [id, ok, value] as JSON from stdin and prints the
// script that delivers that answer to the page.
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "webframe/init_script.hpp"
#include "webframe/plugins/dialog.hpp"
#include "webframe/plugins/fs.hpp"
#include "webframe/plugins/shell.hpp"

int main(int argc, char** argv) {
  namespace wp = webframe::plugins;
  if (argc > 1 && std::string_view(argv[1]) == "answer") {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto answer = webframe::Json::parse(input);
    std::cout << webframe::answer_script(answer.at(0).get<std::string>(), answer.at(1).get<bool>(), answer.at(2));
    return 0;
  }
  std::cout << webframe::init_script("brownfield", "/", {wp::dialog(), wp::fs(), wp::shell()});
}
