// tobble-pack SOURCE_DIR OUTPUT_DIR: builds the asset bundles and their manifest.
#include <cstring>
#include <iostream>

#include "audio_check.h"
#include "packer.h"

// Exits with 0 after packing or printing the help, 2 for a wrong number of arguments and 1 when
// packing throws.
int main(int argc, char** argv) {
  // Help is recognized only as the sole argument; with a second one, "--help" is taken as the
  // source folder.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout
        << "usage: tobble-pack SOURCE_DIR OUTPUT_DIR\n"
           "Every folder two levels below SOURCE_DIR (for example audio/bgm) becomes one\n"
           "bundle in OUTPUT_DIR; the manifest bundle is named after OUTPUT_DIR's last part.\n"
           "Every file must decode as audio (OGG Vorbis or WAV), and no two files of a group may\n"
           "share a name without their extensions (pop.ogg and pop.wav): it ends with status 1,\n"
           "writing nothing, on the first that does not.\n";
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: tobble-pack SOURCE_DIR OUTPUT_DIR\n";
    return 2;
  }
  try {
    // AudioFault is handed in as the check, so packer.cpp itself needs no audio code. Skipped
    // files are part of the result, so they are reported only when packing succeeds; after an
    // exception just its message appears.
    auto result = tobble::pack::PackBundles(argv[1], argv[2], tobble::pack::AudioFault);
    for (const auto& skipped : result.skipped)
      std::cerr << "tobble-pack: skipped " << skipped << " (not inside a bundle folder)\n";
    for (const auto& b : result.bundles)
      std::cout << "wrote " << b.file.string() << "  bundle " << b.name << "  " << b.assets
                << " assets  hash " << b.hash.ToString() << "\n";
    std::cout << "wrote " << result.manifest.string() << "  manifest  " << result.bundles.size()
              << " bundles\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tobble-pack: " << e.what() << "\n";
    return 1;
  }
}
