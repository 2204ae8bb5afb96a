#pragma once
// The environment that makes the program start the fake model server of tests/fakes, with
// dummy model files, a free preferred port and a mark for finding its processes.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "../../fakes/raw_http_server.h"
#include "file_io.h"
#include "process_probe.h"
#include "scoped_env.h"
#include "temp_dir.h"

class FakeModelServer {
  public:
    static inline const std::filesystem::path kProgram =
        std::filesystem::path(PROJECT_SOURCE_DIR_PATH) / "tests/fakes/model-server.mjs";

    FakeModelServer() {
        static std::atomic<int> n{0};
        mark_ = "model-" + std::to_string(getpid()) + "-" + std::to_string(n++);
        port_ = RawHttpServer::closed_port();
        write_file(dir_ / "models/model.gguf", "GGUF");
        write_file(dir_ / "models/mmproj.gguf", "GGUF");
        env.set("APP_DATA_DIR", dir_.path().string())
            .set("LLAMA_SERVER_PATH", kProgram.string())
            .set("GEMMA_MODEL_PATH", (dir_ / "models/model.gguf").string())
            .set("GEMMA_MMPROJ_PATH", (dir_ / "models/mmproj.gguf").string())
            .set("LLAMA_PORT", std::to_string(port_))
            .set("FAKE_LLAMA_LOG", (dir_ / "fake.jsonl").string())
            .set("FAKE_LLAMA_LOAD_MS", "500")
            .set("VL_MODEL_MARK", mark_)
            .unset("FAKE_LLAMA_START");
    }

    const TempDir& dir() const { return dir_; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Live processes started with this environment.
    int alive() const { return alive_with_env("VL_MODEL_MARK", mark_); }
    // What the library logged (test mode copies every line to zorvan-ai.log).
    std::string log() const { return slurp(dir_ / "zorvan-ai.log"); }
    std::vector<nlohmann::json> events(const std::string& kind) const {
        std::vector<nlohmann::json> out;
        std::istringstream in(slurp(dir_ / "fake.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_discarded() && j["event"] == kind) out.push_back(j);
        }
        return out;
    }

    ScopedEnv env;

  private:
    TempDir dir_;
    std::string mark_;
    std::uint16_t port_ = 0;
};
