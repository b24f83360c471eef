/*
 * Keeps small file bodies in memory, found by name and confirmed by the file's stamp. A lookup
 * goes from the counters in present_ to the map entries_ and on to a node of the list order_,
 * which holds the entry; a hit moves that node to the front, a changed stamp removes it. Put adds
 * at the front and evicts from the back. Map, list, counters and total_ must change together,
 * while Knock works on a table of its own.
 */
#include "shell/localserver/internal/file_memo.h"

#include <algorithm>

#include "shell/localserver/internal/file_answer.h"

namespace tobble {
namespace {

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileStamp FileStamp::Of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool FileStamp::operator==(const FileStamp& other) const {
  // The change time catches a file rewritten to the same size whose modification time was then set
  // back.
  return device == other.device && inode == other.inode && size == other.size &&
         Same(modified, other.modified) && Same(changed, other.changed);
}

Validators Validators::Of(const FileStamp& stamp) {
  // Files written together share their second: the last date formatted is kept, per thread.
  thread_local bool had = false;
  thread_local std::time_t second = 0;
  thread_local std::string date;
  // Second 0 is itself a valid time, so without `had` a file dated at the epoch would get the
  // empty initial date.
  if (!had || second != stamp.modified.tv_sec) {
    had = true;
    second = stamp.modified.tv_sec;
    date = HttpDate(second);
  }
  return {EntityTag(stamp), date};
}

FileMemo::FileMemo(std::size_t max_file_bytes, std::size_t max_total_bytes, std::size_t knock_names)
    : max_file_(max_file_bytes),
      max_total_(max_total_bytes),
      max_knocks_(std::min<std::size_t>(knock_names, UINT32_MAX / 2)) {
  // Four times the names' room, so that a set practically never fills with recent ones.
  std::size_t sets = 1;
  while (sets * kKnockWays < 4 * max_knocks_) sets *= 2;
  // The number of sets is a power of two, so a mask can pick one: 8192 names ask for 32768 slots,
  // which makes 2048 sets of 16 and a mask of 2047.
  knock_sets_mask_ = sets - 1;
  if (max_knocks_ > 0) knocks_.resize(sets * kKnockWays);
  present_.resize(kPresentSlots);
}

void FileMemo::Count(std::string_view name, int by) {
  std::uint16_t& count = present_[PresentSlot(Hash{}(name))];
  if (count == UINT16_MAX) return;  // stuck: that slot is always looked into
  count = static_cast<std::uint16_t>(count + by);
}

std::shared_ptr<const std::string> FileMemo::Find(std::string_view name, const FileStamp& stamp,
                                                  const Validators** validators) {
  return Find(Seek(name), stamp, validators);
}

FileMemo::Held FileMemo::Seek(std::string_view name) {
  Held held;
  // A count above zero may come from another name on the same slot, so the map still decides.
  if (present_[PresentSlot(Hash{}(name))] == 0) return held;
  if (auto it = entries_.find(name); it != entries_.end()) {
    held.found_ = true;
    held.it_ = it->second;
  }
  return held;
}

std::shared_ptr<const std::string> FileMemo::Find(Held held, const FileStamp& stamp,
                                                  const Validators** validators) {
  if (!held) return nullptr;
  if (!(held.it_->stamp == stamp)) {
    Drop(held.it_);
    return nullptr;
  }
  // Splicing relinks the node without invalidating iterators, so the one stored in entries_ still
  // leads to it.
  order_.splice(order_.begin(), order_, held.it_);
  if (validators) *validators = &held.it_->validators;
  return held.it_->bytes;
}

void FileMemo::Put(std::string_view name, const FileStamp& stamp,
                   std::shared_ptr<const std::string> bytes, std::optional<Validators> validators) {
  // The new entry must fit the total on its own, so that the eviction loop below stops before
  // reaching it.
  if (!bytes || bytes->size() > max_file_ || bytes->size() > max_total_) return;
  if (auto it = entries_.find(name); it != entries_.end()) Drop(it->second);
  total_ += bytes->size();
  if (!validators) validators = Validators::Of(stamp);
  order_.push_front(Entry{std::string(name), stamp, std::move(bytes), std::move(*validators)});
  entries_.emplace(order_.front().name, order_.begin());
  Count(name, +1);
  while (total_ > max_total_) Drop(std::prev(order_.end()));
}

bool FileMemo::Knock(std::string_view name) {
  if (max_knocks_ == 0) return true;
  const std::size_t hash = Hash{}(name);
  const auto tag = static_cast<std::uint32_t>(hash);
  Knocked* set = &knocks_[((hash >> 32) & knock_sets_mask_) * kKnockWays];
  Knocked* free = set;  // a slot out of date, else the oldest
  for (Knocked* k = set; k != set + kKnockWays; ++k) {
    const bool recent = Recent(k->number);
    if (recent && k->tag == tag) {
      k->number = 0;  // counted afresh once taken in
      return true;
    }
    // Ages are unsigned differences, so they survive a wrap: at count 5, number 4294967290 is 11
    // knocks old.
    if (!recent)
      free = k;
    else if (Recent(free->number) && knock_count_ - k->number > knock_count_ - free->number)
      free = k;
  }
  if (++knock_count_ == 0) ++knock_count_;  // 0 marks a free slot
  free->tag = tag;
  free->number = knock_count_;
  return false;
}

void FileMemo::Clear() {
  entries_.clear();
  order_.clear();
  total_ = 0;
  std::fill(knocks_.begin(), knocks_.end(), Knocked{});
  std::fill(present_.begin(), present_.end(), 0);
}

void FileMemo::Drop(Order::iterator it) {
  total_ -= it->bytes->size();
  Count(it->name, -1);
  entries_.erase(it->name);
  // The node goes last, because the lines above still read its name and bytes.
  order_.erase(it);
}

}  // namespace tobble
