#include "platform/remote_name.hpp"

#include <gtest/gtest.h>

namespace tamrik::platform {
namespace {

TEST(RemoteName, EverySpellingOfOneRepositoryHasOneName) {
  for (const char* remote : {
           "git@github.com:acme/widgets.git",
           "git@github.com:acme/widgets",
           "github.com:acme/widgets.git",
           "git@GitHub.COM:/acme/widgets.git",
           "ssh://git@github.com/acme/widgets",
           "ssh://git@github.com:22/acme/widgets.git",
           "git+ssh://git@github.com/acme/widgets.git",
           "git://github.com/acme/widgets.git",
           "https://github.com/acme/widgets",
           "https://github.com/acme/widgets.git",
           "https://github.com/acme/widgets/",
           "https://github.com/acme/widgets.git/",
           "HTTPS://GITHUB.com/acme/widgets",
           "https://user:token@github.com/acme/widgets.git",
           "https://github.com:443//acme//widgets",
           "http://github.com/acme/widgets",
           "  https://github.com/acme/widgets\n",
       }) {
    EXPECT_EQ(normalise_remote(remote), "github.com/acme/widgets") << remote;
  }
}

TEST(RemoteName, PathCaseAndNestingAreKept) {
  EXPECT_EQ(normalise_remote("git@gitlab.example:Group/Sub/Repo.git"), "gitlab.example/Group/Sub/Repo");
  EXPECT_NE(normalise_remote("git@host:acme/Widgets"), normalise_remote("git@host:acme/widgets"));
  EXPECT_EQ(normalise_remote("ssh://host/~user/repo.git"), normalise_remote("host:~user/repo"));
  EXPECT_EQ(normalise_remote("ssh://git@[::1]:2222/a/b.git"), "::1/a/b");
}

TEST(RemoteName, WhatNamesNoSharedRepositoryIsRefused) {
  for (const char* remote : {"", "   ", "/srv/git/repo.git", "./repo", "../repo.git", "repo",
                             "file:///srv/git/repo.git", "ftp://host/acme/repo", "https://host", "https://host/",
                             "https://host/.git", "git@host:", "git@host:/", "host:.git", "https://ho st/acme/repo",
                             "https://[::1/acme/repo", "git@host:acme/repo\nx", "https://user@/acme/repo"}) {
    EXPECT_EQ(normalise_remote(remote), std::nullopt) << remote;
  }
}

TEST(RemoteName, TheTitleIsTheLastSegment) {
  EXPECT_EQ(repository_name("github.com/acme/widgets"), "widgets");
  EXPECT_EQ(repository_name("widgets"), "widgets");
}

}  // namespace
}  // namespace tamrik::platform
