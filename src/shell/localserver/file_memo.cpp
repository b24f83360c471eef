#include "shell/localserver/internal/file_memo.h"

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
  return device == other.device && inode == other.inode && size == other.size &&
         Same(modified, other.modified) && Same(changed, other.changed);
}

Validators Validators::Of(const FileStamp& stamp) {
  return {EntityTag(stamp), HttpDate(stamp.modified.tv_sec)};
}

std::shared_ptr<const std::string> FileMemo::Find(std::string_view name, const FileStamp& stamp,
                                                  const Validators** validators) {
  return Find(Seek(name), stamp, validators);
}

FileMemo::Held FileMemo::Seek(std::string_view name) {
  Held held;
  if (auto it = entries_.find(name); it != entries_.end()) {
    held.found_ = true;
    held.it_ = it->second;
  } else if (auto knock = knocked_.find(Hash{}(name));
             knock != knocked_.end() && knock->second.bytes) {
    held.found_ = held.waiting_ = true;
    held.key_ = knock->first;
    held.name_ = name;
  }
  return held;
}

std::shared_ptr<const std::string> FileMemo::Find(Held held, const FileStamp& stamp,
                                                  const Validators** validators) {
  if (!held) return nullptr;
  if (held.waiting_) {
    // The second request: taken in from the copy the first one read, if the file is the same.
    auto knock = knocked_.find(held.key_);
    if (knock == knocked_.end() || !knock->second.bytes) return nullptr;
    if (!(knock->second.stamp == stamp)) {
      Release(knock->second);  // still knocked: this request takes the file in from disk
      return nullptr;
    }
    auto bytes = knock->second.bytes;
    Release(knock->second);
    knocked_.erase(knock);
    const std::string_view name = held.name_;
    Put(name, stamp, std::move(bytes));
    held = Seek(name);
    if (!held || held.waiting_) return nullptr;  // larger than the whole memo
  }
  if (!(held.it_->stamp == stamp)) {
    Drop(held.it_);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, held.it_);
  if (validators) *validators = &held.it_->validators;
  return held.it_->bytes;
}

void FileMemo::Hold(std::string_view name, const FileStamp& stamp,
                    std::shared_ptr<const std::string> bytes) {
  if (!bytes || bytes->size() > max_file_ || bytes->size() > max_waiting_) return;
  auto knock = knocked_.find(Hash{}(name));
  if (knock == knocked_.end()) return;  // held only for a name knocked just now
  Release(knock->second);
  waiting_total_ += bytes->size();
  knock->second.stamp = stamp;
  knock->second.bytes = std::move(bytes);
  waiting_order_.emplace_back(knock->first, knock->second.number);
  while (waiting_total_ > max_waiting_ || waiting_order_.size() > max_knocks_) {
    auto [old, at] = waiting_order_.front();
    if (auto it = knocked_.find(old); it != knocked_.end() && it->second.number == at)
      Release(it->second);
    waiting_order_.pop_front();
  }
}

void FileMemo::Release(Knocked& knocked) {
  if (!knocked.bytes) return;
  waiting_total_ -= knocked.bytes->size();
  knocked.bytes.reset();
}

void FileMemo::Put(std::string_view name, const FileStamp& stamp,
                   std::shared_ptr<const std::string> bytes, std::optional<Validators> validators) {
  if (!bytes || bytes->size() > max_file_ || bytes->size() > max_total_) return;
  if (auto it = entries_.find(name); it != entries_.end()) Drop(it->second);
  total_ += bytes->size();
  if (!validators) validators = Validators::Of(stamp);
  order_.push_front(Entry{std::string(name), stamp, std::move(bytes), std::move(*validators)});
  entries_.emplace(order_.front().name, order_.begin());
  while (total_ > max_total_) Drop(std::prev(order_.end()));
}

bool FileMemo::Knock(std::string_view name) {
  const std::size_t key = Hash{}(name);
  if (auto it = knocked_.find(key); it != knocked_.end()) {
    Release(it->second);
    knocked_.erase(it);
    return true;
  }
  if (max_knocks_ == 0) return true;
  const std::uint64_t number = ++knock_count_;
  knock_order_.emplace_back(key, number);
  knocked_[key].number = number;
  while (knock_order_.size() > max_knocks_) {
    auto [old, at] = knock_order_.front();
    if (auto it = knocked_.find(old); it != knocked_.end() && it->second.number == at) {
      Release(it->second);
      knocked_.erase(it);
    }
    knock_order_.pop_front();
  }
  return false;
}

void FileMemo::Clear() {
  entries_.clear();
  order_.clear();
  total_ = 0;
  knock_order_.clear();
  knocked_.clear();
  waiting_order_.clear();
  waiting_total_ = 0;
}

void FileMemo::Drop(Order::iterator it) {
  total_ -= it->bytes->size();
  entries_.erase(it->name);
  order_.erase(it);
}

}  // namespace tobble
