/*
 * Collects every manifest into one map: 9 core entries, then window, dialog, fs, opener and shell,
 * 14 in all.
 */
#include "manifest_building.hpp"

namespace pelmo::config {

ManifestMap build_manifests() {
  using namespace manifest_building;
  ManifestMap manifests;
  manifests.reserve(14);
  add_core_manifests(manifests);
  add_window_manifest(manifests);
  add_dialog_manifest(manifests);
  add_fs_manifest(manifests);
  add_opener_manifest(manifests);
  add_shell_manifest(manifests);
  return manifests;
}

}  // namespace pelmo::config
