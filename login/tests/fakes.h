// Test doubles for the remembered login: an in-memory keyring item with
// scripted failures, an in-memory switch store, an in-order main loop and a
// queue that runs work at once. All single-threaded: the test thread owns them.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace talvo::testing {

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
  void setBool(const std::string& key, bool value) override { values[key] = value; }

  std::map<std::string, bool> values;
};

class InOrderMainThread final : public platform::MainThread {
 public:
  void post(platform::Task task) override { pending.push_back(std::move(task)); }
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
  void sync(platform::Task task) override { task(); }

 private:
  std::string label_;
};

}  // namespace talvo::testing
