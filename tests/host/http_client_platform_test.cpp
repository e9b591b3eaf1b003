// The platform API client against a real tamrik-platform on 127.0.0.1.

#include "host/protocol/http_client.hpp"

#include "platform/platform_process.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tamrik::protocol::http_client {
namespace {

using testing::PlatformOptions;
using testing::PlatformProcess;
using testing::TempDir;
using testing::write_text;

// The records the platform holds for a project, newest first.
Json read_back(const PlatformProcess& platform, long long project_id) {
  httplib::Client client("127.0.0.1", platform.port());
  const auto answer = client.Get("/v1/projects/" + std::to_string(project_id) + "/attestations?limit=100",
                                 {{"Authorization", "Bearer " + platform.key()}});
  if (!answer || answer->status != 200) throw std::runtime_error("read-back failed");
  return core::parse_json_or_throw(answer->body)["attestations"];
}

void write_context(const testing::fs::path& dir) {
  write_text(dir / "rules.yaml", "principles:\n  small: Keep changes small\nadrs: {}\nchecks: {}\n");
  write_text(dir / "state.yaml", "architecture:\n  elements:\n    api: {kind: service}\n    db: {kind: store}\n");
  write_text(dir / "specs" / "login.md", "# Login\n");
  write_text(dir / "docs" / "guide.md", "Read me.\n");
  write_text(dir / "skills" / "review" / "SKILL.md", "---\nname: review\n---\n");
  write_text(dir / "skills" / "review" / "scripts" / "run.sh", "echo hi\n");
  write_text(dir / "memories.yaml", "- prefer small commits\n");
  write_text(dir / "guardrails.yaml", "no_secrets: true\n");
  write_text(dir / "systems" / "api.yaml", "owner: team-a\n");
}

class HttpClientPlatformTest : public ::testing::Test {
 protected:
  HttpClientPlatformTest() : platform_(options(context_)) {}

  static PlatformOptions options(const TempDir& context) {
    write_context(context.path());
    PlatformOptions options;
    options.context_dir = context.path();
    return options;
  }

  long long project_for(const std::string& remote) {
    return resolve_project(key(), platform_.url(), remote, std::nullopt)["projectId"].get<long long>();
  }
  const std::string& key() const { return platform_.key(); }

  TempDir context_;
  PlatformProcess platform_;
};

TEST_F(HttpClientPlatformTest, ResolveCreatesAProjectThenFindsItForEveryFormOfTheRemote) {
  const Json created = resolve_project(key(), platform_.url(), "git@github.com:acme/widgets.git", std::nullopt);
  EXPECT_EQ(created["created"], true);
  EXPECT_EQ(created["title"], "widgets");
  const long long id = created["projectId"].get<long long>();

  for (const char* remote : {"https://github.com/acme/widgets", "https://GitHub.com/acme/widgets.git/",
                             "ssh://git@github.com/acme/widgets.git", "https://user:token@github.com/acme/widgets"}) {
    const Json found = resolve_project(key(), platform_.url(), remote, 7);
    EXPECT_EQ(found["projectId"], id) << remote;
    EXPECT_EQ(found["created"], false) << remote;
  }
  EXPECT_NE(project_for("git@github.com:acme/gadgets.git"), id);
}

TEST_F(HttpClientPlatformTest, UploadStoresOneRecordPerCommitAndReplacesOnReUpload) {
  const long long project = project_for("git@example.com:acme/ledger.git");
  const Json first = Json::array({{{"commit", "aaa1"}, {"summary", "plain"}, {"synced", false}},
                                  {{"commit", "bbb2"}, {"summary", "second"}, {"synced", false}}});
  EXPECT_EQ(upload_attestations(key(), platform_.url(), project, first,
                                ExtraHeaders{{"X-Agent-Session-Id", "s-1"}})["inserted"],
            2);

  const Json upgraded = Json::array({{{"commit", "aaa1"},
                                      {"summary", "plain"},
                                      {"attestation", {{"model", "m"}}},
                                      {"ledger", Json::array({{{"step", 1}}})}}});
  EXPECT_EQ(upload_attestations(key(), platform_.url(), std::to_string(project), upgraded)["inserted"], 1);

  const Json stored = read_back(platform_, project);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["commit"], "aaa1");  // stored last, listed first
  EXPECT_EQ(stored[0]["attestation"], Json({{"model", "m"}}));
  Json sent_second = first[1];
  sent_second.erase("synced");  // the client's own flag is not stored
  EXPECT_EQ(stored[1], sent_second);
  EXPECT_TRUE(read_back(platform_, project_for("git@example.com:acme/other.git")).empty());
}

TEST_F(HttpClientPlatformTest, RefusalsArriveAsAgentApiErrors) {
  const long long project = project_for("git@example.com:acme/refusals.git");
  try {
    upload_attestations("not-the-key", platform_.url(), project, Json::array());
    FAIL() << "a wrong key was accepted";
  } catch (const AgentApiError& e) {
    EXPECT_EQ(e.code, CODE_KEY_REJECTED);
    EXPECT_EQ(e.status, 401);
    EXPECT_EQ(std::string(e.what()).find("not-the-key"), std::string::npos);
  }
  try {
    upload_attestations(key(), platform_.url(), project + 1000, Json::array({{{"commit", "c"}}}));
    FAIL() << "an unknown project took records";
  } catch (const AgentApiError& e) {
    EXPECT_EQ(e.code, "project_not_found");
    EXPECT_EQ(e.status, 404);
  }
  try {
    resolve_project(key(), platform_.url(), "/srv/git/local.git", std::nullopt);
    FAIL() << "a local path resolved";
  } catch (const AgentApiError& e) {
    EXPECT_EQ(e.code, CODE_BAD_REMOTE);
  }
}

TEST_F(HttpClientPlatformTest, ConditionalDocumentsAnswer304UntilTheyChange) {
  const long long project = project_for("git@example.com:acme/state.git");
  const FetchedDocument state = fetch_declarative_state(project, key(), platform_.url());
  ASSERT_EQ(state.status, 200);
  ASSERT_TRUE(state.etag.has_value());
  EXPECT_EQ(state.content["architecture"]["elements"].size(), 2u);
  EXPECT_EQ(fetch_declarative_state(project, key(), platform_.url(), state.etag).status, 304);

  const FetchedDocument specs = fetch_all_specs(project, key(), platform_.url());
  EXPECT_EQ(specs.content, Json({{"specs", Json::array({{{"name", "login.md"}, {"content", "# Login\n"}}})}}));
  EXPECT_EQ(fetch_all_specs(project, key(), platform_.url(), specs.etag).status, 304);

  const DetailedState first = fetch_declarative_state_detailed(project, key(), platform_.url(), {});
  ASSERT_EQ(first.documents.size(), 2u);
  const FetchedDocument& rules = first.documents.at("tamrikrules");
  EXPECT_EQ(rules.status, 200);
  EXPECT_EQ(rules.content["principles"]["small"], "Keep changes small");
  EXPECT_EQ(first.documents.at("tamrikstate").etag, state.etag);

  const std::map<std::string, std::string> tags = {{"tamrikrules", *rules.etag}, {"tamrikstate", *state.etag}};
  const DetailedState again = fetch_declarative_state_detailed(project, key(), platform_.url(), tags);
  EXPECT_EQ(again.documents.at("tamrikrules").status, 304);
  EXPECT_EQ(again.documents.at("tamrikstate").status, 304);

  write_text(context_.path() / "state.yaml", "architecture:\n  elements: {}\n");
  const DetailedState changed = fetch_declarative_state_detailed(project, key(), platform_.url(), tags);
  EXPECT_EQ(changed.documents.at("tamrikrules").status, 304);
  EXPECT_EQ(changed.documents.at("tamrikstate").status, 200);
  EXPECT_NE(changed.documents.at("tamrikstate").etag, state.etag);
}

TEST_F(HttpClientPlatformTest, ContextDocumentsComeFromTheContextDirectory) {
  const long long project = project_for("git@example.com:acme/context.git");
  const Json context = fetch_context(project, key(), platform_.url());
  EXPECT_EQ(context["project"]["id"], project);
  EXPECT_EQ(context["project"]["title"], "context");
  EXPECT_EQ(context["systems"], Json::array({"api"}));
  EXPECT_EQ(fetch_system_context(project, key(), platform_.url(), {"api", "missing", "../etc"}),
            Json({{"systems", {{"api", {{"owner", "team-a"}}}}}}));
  EXPECT_EQ(fetch_custom_docs(project, key(), platform_.url()),
            Json({{"docs", Json::array({{{"name", "guide.md"}, {"content", "Read me.\n"}}})}}));
  EXPECT_EQ(
      fetch_skills(project, key(), platform_.url()),
      Json(
          {{"skills",
            Json::array({{{"name", "review"},
                          {"files", {{"SKILL.md", "---\nname: review\n---\n"}, {"scripts/run.sh", "echo hi\n"}}}}})}}));
  EXPECT_EQ(fetch_memories(project, key(), platform_.url()),
            Json({{"memories", Json::array({"prefer small commits"})}}));
  EXPECT_EQ(fetch_guardrails(project, key(), platform_.url()), Json({{"guardrails", {{"no_secrets", true}}}}));
}

}  // namespace
}  // namespace tamrik::protocol::http_client
