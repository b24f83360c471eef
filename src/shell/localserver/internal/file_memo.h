#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
  // A name asked about once, by its hash, with the copy its first request read when one is
  // held for the second. A hash two names share costs no more than a copy not used: a copy is
  // only answered for a file of its very stamp (device and inode among it).
  struct Knocked {
    std::uint64_t number = 0;
    FileStamp stamp;
    std::shared_ptr<const std::string> bytes;
  };
  using Knocks = std::unordered_map<std::size_t, Knocked>;

 public:
  static constexpr std::size_t kKnockNames = 8192;
  static constexpr std::size_t kWaitingBytes = 4 * 1024 * 1024;

  FileMemo(std::size_t max_file_bytes, std::size_t max_total_bytes,
           std::size_t knock_names = kKnockNames, std::size_t waiting_bytes = kWaitingBytes)
      : max_file_(max_file_bytes),
        max_total_(max_total_bytes),
        max_knocks_(knock_names),
        max_waiting_(waiting_bytes) {}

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
    bool waiting_ = false;
    Order::iterator it_;
    std::size_t key_ = 0;
    std::string_view name_;  // Seek's, which its caller keeps until Find
  };
  Held Seek(std::string_view name);
  std::shared_ptr<const std::string> Find(Held held, const FileStamp& stamp,
                                          const Validators** validators = nullptr);
  // `validators`, when given, were formatted for `stamp` already.
  void Put(std::string_view name, const FileStamp& stamp, std::shared_ptr<const std::string> bytes,
           std::optional<Validators> validators = std::nullopt);
  // Whether `name` is to be taken in now: true when it was asked about recently already.
  bool Knock(std::string_view name);
  // The copy a first request read (and answered) for a file not taken in yet, held for its
  // second request (the newest `waiting_bytes` in all): found by Seek, that request is answered
  // from it and takes it in, without reading the file again; a file changed since is not.
  void Hold(std::string_view name, const FileStamp& stamp,
            std::shared_ptr<const std::string> bytes);
  bool Has(std::string_view name) const { return entries_.find(name) != entries_.end(); }
  void Clear();
  std::size_t TotalBytes() const { return total_; }
  std::size_t Entries() const { return entries_.size(); }
  std::size_t WaitingBytes() const { return waiting_total_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  void Drop(Order::iterator it);
  void Release(Knocked& knocked);

  std::size_t max_file_;
  std::size_t max_total_;
  std::size_t total_ = 0;
  Order order_;
  std::unordered_map<std::string, Order::iterator, Hash, std::equal_to<>> entries_;
  // Names asked about once, oldest first; each knock's number tells a name asked again apart
  // from its older place in the queue. No name is copied for a file that is asked for once.
  std::size_t max_knocks_;
  std::uint64_t knock_count_ = 0;
  std::deque<std::pair<std::size_t, std::uint64_t>> knock_order_;
  Knocks knocked_;
  // The knocks holding a copy, oldest first, numbered as in knock_order_.
  std::size_t max_waiting_;
  std::size_t waiting_total_ = 0;
  std::deque<std::pair<std::size_t, std::uint64_t>> waiting_order_;
};

}  // namespace tobble
