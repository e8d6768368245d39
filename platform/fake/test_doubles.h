// Small test doubles: an in-memory keyring item with scripted failures, an
// in-memory switch store, an in-order main loop and a queue that runs work at
// once, all owned by the test thread; and a main loop that a real worker
// thread can post to.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/main_thread.h"
#include "platform/secret_store.h"
#include "platform/serial_queue.h"

namespace talvo::fake {

using platform::SecretStatus;

class FakeSecretStore final : public platform::SecretStore {
 public:
  SecretStatus load(std::string& secret) override {
    ++loads;
    if (loadStatus) return *loadStatus;
    if (!item) return SecretStatus::NotFound;
    secret = *item;
    return SecretStatus::Success;
  }
  SecretStatus update(const std::string& secret) override {
    ++updates;
    if (updateStatus) return *updateStatus;
    if (!item) return SecretStatus::NotFound;
    item = secret;
    return SecretStatus::Success;
  }
  SecretStatus add(const std::string& secret, const std::string& itemLabel) override {
    ++adds;
    if (addStatus) return *addStatus;
    item = secret;
    label = itemLabel;
    return SecretStatus::Success;
  }
  SecretStatus remove() override {
    ++removes;
    if (removeStatus) return *removeStatus;
    if (!item) return SecretStatus::NotFound;
    item.reset();
    return SecretStatus::Success;
  }
  int calls() const { return loads + updates + adds + removes; }

  std::optional<std::string> item;
  std::string label;
  // When set, the operation answers this status and changes nothing.
  std::optional<SecretStatus> loadStatus, updateStatus, addStatus, removeStatus;
  int loads = 0, updates = 0, adds = 0, removes = 0;
};

class FakeDefaults final : public platform::Defaults {
 public:
  bool boolForKey(const std::string& key) override {
    auto it = values.find(key);
    return it != values.end() && it->second;
  }
  bool setBool(const std::string& key, bool value) override {
    if (failWrites) return false;
    values[key] = value;
    return true;
  }
  bool failWrites = false;

  std::map<std::string, bool> values;
};

class InOrderMainThread final : public platform::MainThread {
 public:
  void post(platform::Task task) override { pending.push_back(std::move(task)); }
  bool isCurrent() const override { return true; }
  void runAll() {
    while (!pending.empty()) {
      platform::Task task = std::move(pending.front());
      pending.pop_front();
      task();
    }
  }

  std::deque<platform::Task> pending;
};

class InlineQueue final : public platform::SerialQueue {
 public:
  explicit InlineQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void async(platform::Task task) override { task(); }
  bool sync(platform::Task task) override {
    task();
    return true;
  }
  bool isCurrent() const override { return true; }

 private:
  std::string label_;
};

// Work posted from any thread waits until the test thread runs it.
class ThreadedMainThread final : public platform::MainThread {
 public:
  void post(platform::Task task) override {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  bool isCurrent() const override { return true; }
  // Waits for the next posted task and runs it on the calling thread.
  void runOne() {
    platform::Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !pending_.empty(); });
      task = std::move(pending_.front());
      pending_.pop_front();
    }
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<platform::Task> pending_;
};

}  // namespace talvo::fake
