#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tobble {

// Which file a name led to and in what state: a copy in memory counts only while the name still
// leads to the same file (device and inode) with the same size and change times.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
};

// What a file's answers name it by: its entity tag and its Last-Modified date, formatted once.
struct Validators {
  std::string tag;
  std::string lastModified;

  static Validators Of(const FileStamp& stamp);
};

// Small files kept in memory by name, the least recently answered going first once the total
// passes its bound. A file is taken in on its second request among the last `knock_names` names
// asked about (Knock): a content root far larger than the bound is then answered from disk
// rather than read into memory again and again, each copy pushing out another. One thread only.
class FileMemo {
  struct Entry {
    std::string name;
    FileStamp stamp;
    std::shared_ptr<const std::string> bytes;
    Validators validators;
  };
  using Order = std::list<Entry>;  // most recently answered first

 public:
  static constexpr std::size_t kKnockNames = 8192;

  FileMemo(std::size_t max_file_bytes, std::size_t max_total_bytes,
           std::size_t knock_names = kKnockNames);

  bool Admits(off_t size) const { return size > 0 && static_cast<std::size_t>(size) <= max_file_; }
  // The bytes kept for `name` if they were read from the file `stamp` describes, and with them
  // (when asked) the validators formatted for that file, valid until the next Put or Clear.
  std::shared_ptr<const std::string> Find(std::string_view name, const FileStamp& stamp,
                                          const Validators** validators = nullptr);
  // The same in two steps, for a caller that stats the file only when a copy is kept: Seek by
  // name, then Find on what it found once the stamp is known, the memo unchanged between.
  class Held {
   public:
    explicit operator bool() const { return found_; }

   private:
    friend class FileMemo;
    bool found_ = false;
    Order::iterator it_;
  };
  Held Seek(std::string_view name);
  std::shared_ptr<const std::string> Find(Held held, const FileStamp& stamp,
                                          const Validators** validators = nullptr);
  // `validators`, when given, were formatted for `stamp` already.
  void Put(std::string_view name, const FileStamp& stamp, std::shared_ptr<const std::string> bytes,
           std::optional<Validators> validators = std::nullopt);
  // Whether `name` is to be taken in now: true when it was asked about recently already.
  bool Knock(std::string_view name);
  bool Has(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  void Clear();
  std::size_t TotalBytes() const { return total_; }
  std::size_t Entries() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A name asked about once, by part of its hash, and which knock that was (0: none). The table
  // is kept in sets of kKnockWays, a name in the set the rest of its hash picks, with room for
  // four times the names: no allocation per name, which a content root asked about once per file
  // would pay for on every request.
  struct Knocked {
    std::uint32_t tag = 0;
    std::uint32_t number = 0;
  };
  static constexpr std::size_t kKnockWays = 16;

  void Drop(Order::iterator it);
  // Whether the knock numbered `number` is among the last `max_knocks_` (the numbers wrap: a
  // name forgotten billions of knocks ago may at worst be taken in a request early).
  bool Recent(std::uint32_t number) const {
    return number != 0 && static_cast<std::uint32_t>(knock_count_ - number) < max_knocks_;
  }

  std::size_t max_file_;
  std::size_t max_total_;
  std::size_t total_ = 0;
  Order order_;
  std::unordered_map<std::string, Order::iterator, Hash, std::equal_to<>> entries_;
  // How many kept names fall on each slot, by their hash (stuck at the top once it is reached):
  // a name on an empty one is not kept, which Seek tells without a look into the map, whose
  // nodes are all over memory. Most names asked about are not kept when the root is large.
  static constexpr std::size_t kPresentSlots = 1 << 16;
  static std::size_t PresentSlot(std::size_t hash) { return (hash >> 40) & (kPresentSlots - 1); }
  void Count(std::string_view name, int by);
  std::vector<std::uint16_t> present_;
  // Names asked about once. A hash two names share takes the second in a request early, no more;
  // a set full of recent names forgets its oldest a little early.
  std::size_t max_knocks_;
  std::uint32_t knock_count_ = 0;
  std::size_t knock_sets_mask_ = 0;
  std::vector<Knocked> knocks_;
};

}  // namespace tobble
