/*
 * Wraps posix_spawn's file-actions and attribute objects so that each is initialized when its
 * owner is built and destroyed when it goes. Copying is deleted, so no object is ever destroyed
 * twice. get() hands out a pointer for posix_spawn calls, and that pointer is usable only while
 * the owner lives.
 */
#pragma once

#include <spawn.h>

namespace quorl {

// Owners of posix_spawn's two setup objects, for starting programs from an argument vector.

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

}  // namespace quorl
