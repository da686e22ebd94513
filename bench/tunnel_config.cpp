// The cost of the legacy engine's part of a connect: converting the page's VMess credential into
// the configuration model, and writing that model's JSON for the provider configuration.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/Json.h"
#include "tunnel/VPNCredentials.h"

namespace {

const nlohmann::json credentials{{"uid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
                                 {"payload", "wAACCgG7Aw=="},
                                 {"server", "Frankfurt"}};

void convertCredential(benchmark::State& state) {
    for (auto _ : state) {
        auto result = norv::VPNCredentials::xrayConfiguration(credentials);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(convertCredential);

void writeModelJson(benchmark::State& state) {
    const auto converted = norv::VPNCredentials::xrayConfiguration(credentials);
    for (auto _ : state) {
        std::string text = norv::json::serialize(converted->model.encode());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(writeModelJson);

void convertAndWrite(benchmark::State& state) {
    for (auto _ : state) {
        auto result = norv::VPNCredentials::xrayConfiguration(credentials);
        std::string text = norv::json::serialize(result->model.encode());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(convertAndWrite);

}  // namespace

BENCHMARK_MAIN();
