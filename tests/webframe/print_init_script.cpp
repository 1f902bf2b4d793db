// Prints the page start-up script the app injects, for the script's own tests.
#include <iostream>

#include "webframe/init_script.hpp"
#include "webframe/plugins/dialog.hpp"
#include "webframe/plugins/fs.hpp"
#include "webframe/plugins/shell.hpp"

int main() {
  namespace wp = webframe::plugins;
  std::cout << webframe::init_script("brownfield", "/", {wp::dialog(), wp::fs(), wp::shell()});
}
