// Resident memory of a content's clips once loaded the way the shell holds them: music kept
// compressed, effects and voices decoded once into the mixer's format.
// usage: sound_clip_memory DIR   (DIR/<group>/<name>.ogg|.wav, e.g. the packer's audio sources)
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <SDL_mixer.h>

#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_device.h"

namespace fs = std::filesystem;
using tobble::AudioClip;

namespace {

// The second number in statm is the resident size in pages: 2500 pages of 4096 bytes give
// 10,240,000 bytes.
long ResidentBytes() {
  long pages = 0, resident = 0;
  std::ifstream statm("/proc/self/statm");
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // SDL reads these when audio is opened, so they must be set first. The mix goes to /dev/null and
  // no sound card is needed.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (!tobble::AudioDevice::Open()) return 1;
  std::map<std::string, std::vector<fs::path>> groups;
  std::error_code ec;
  if (!fs::is_directory(argv[1], ec)) {
    std::fprintf(stderr, "%s: not a directory: %s\n", argv[0], argv[1]);
    return 2;
  }
  // A clip's group is the name of the folder directly above it: DIR/se/click.ogg belongs to "se".
  // Folders of the same name at different depths share a group.
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".ogg" || ext == ".wav"))
      groups[entry.path().parent_path().filename().string()].push_back(entry.path());
  }
  // Holds every clip until the end, so that memory freed from one group can't hide what the next
  // one takes.
  std::vector<std::shared_ptr<AudioClip>> keep;
  long total_before = ResidentBytes();
  std::printf("%-14s %6s %12s %12s %12s\n", "group", "clips", "file bytes", "held bytes",
              "resident");
  size_t all_held = 0;
  for (auto& [group, files] : groups) {
    long before = ResidentBytes();
    size_t file_bytes = 0, held = 0;
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      file_bytes += bytes.size();
      auto clip = AudioClip::FromBytes(path.stem().string(), std::move(bytes));
      // A file that yields no clip still counts in its group's clips and file bytes, but not in
      // the "all" line, which counts the clips kept.
      if (!clip) continue;
      held += clip->bytes().size();
      if (group != "bgm") {  // effects and voices: decoded once
        // The decoded samples are added to the file's own bytes, because the clip holds both.
        if (Mix_Chunk* chunk = clip->Chunk()) held += chunk->alen;
      }
      keep.push_back(clip);
    }
    all_held += held;
    std::printf("%-14s %6zu %12zu %12zu %12ld\n", group.c_str(), files.size(), file_bytes, held,
                ResidentBytes() - before);
  }
  std::printf("%-14s %6zu %12s %12zu %12ld\n", "all", keep.size(), "", all_held,
              ResidentBytes() - total_before);
  // The clips' decoded chunks are released while the mixer is still open.
  keep.clear();
  tobble::AudioDevice::Shutdown();
  return 0;
}
