// The demo's scripted model and the sample project it works on: a tiny
// Python package whose config loader crashes on an empty file, and its
// tests. To the built-in prompt the model answers step by step, each step
// after the tool results of the one before: a read, a search and a read
// that fails; an edit; the tests run as a command; then a Markdown answer
// with code and a table that says what the tools really did (the edit
// made or denied, the tests passed, failed or denied). Anything else gets
// a canned answer that quotes it.
#pragma once
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/demo/demo_server.hpp"

namespace app::demo {

// The message the built-in conversation starts with.
extern const char* const kPrompt;

// What the scripted model answers to a request's messages.
CannedReply reply_for(const nlohmann::json& messages, bool thinking);

// The sample project's files (path, content), and writing them into a new
// `folder`.
const std::vector<std::pair<std::string, std::string>>& sample_project();
void write_sample_project(const std::filesystem::path& folder);

}  // namespace app::demo
