// The dialog plug-in: a pair for each of its five commands.
#include "manifest_building.hpp"

namespace pelmo::config::manifest_building {

namespace {

constexpr std::string_view kDialogCommands[] = {"ask", "confirm", "message", "open", "save"};
// "allow-save" before "allow-open", as declared.
constexpr std::string_view kDialogDefault[] = {"allow-ask", "allow-confirm", "allow-message",
                                               "allow-save", "allow-open"};

}  // namespace

void add_dialog_manifest(ManifestMap& manifests) {
  manifests.insert("dialog"sv, command_pair_manifest<kDialogCommands>(kDialogDefault));
}

}  // namespace pelmo::config::manifest_building
