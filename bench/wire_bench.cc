// Reading and writing JSON through the wire layer, beside nlohmann's own parse and dump
// of the same bytes: the layer adds lenient Unicode, exact integers, a depth limit and
// its own escaping, and this shows what they cost. Figures are MB/s of the sample text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "promotion/chat.h"
#include "wire/reader.h"
#include "wire/writer.h"
#include "wire/mapper.h"
#include "wire_samples.h"

namespace {

using vornel::wire::Value;

void read_with_wire(benchmark::State& state, const std::string* text) {
    vornel::wire::Reader reader;
    for (auto _ : state) {
        auto value = vornel::wire::parse(reader, *text);
        if (!value) state.SkipWithError(value.error().message.c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

// What the worker does with a gateway reply: read it straight into the reply's record.
void read_into_record(benchmark::State& state, const std::string* text) {
    vornel::wire::Reader reader;
    for (auto _ : state) {
        vornel::promotion::ChatResponse response;
        if (vornel::Status read = vornel::wire::parse_into(reader, *text, response); !read) {
            state.SkipWithError(read.error().message.c_str());
        }
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void read_with_nlohmann(benchmark::State& state, const std::string* text) {
    for (auto _ : state) {
        Value value = Value::parse(*text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

void write_with_wire(benchmark::State& state, const Value* value, std::size_t bytes) {
    for (auto _ : state) {
        std::string out;
        if (!vornel::wire::write(out, *value)) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void write_with_nlohmann(benchmark::State& state, const Value* value, std::size_t bytes) {
    for (auto _ : state) {
        std::string out = value->dump();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
    static const std::string request = vornel::bench::request_line_64k();
    static const std::string reply = vornel::bench::gateway_reply_4m();
    static const Value request_tree = vornel::wire::parse(request).value();
    static const Value reply_tree = vornel::wire::parse(reply).value();

    // Names are "<operation>/<sample>/<library>"; the bench driver pairs them up.
    struct Sample {
        const char* name;
        const std::string* text;
        const Value* tree;
    };
    for (const Sample& s : {Sample{"request-64KB", &request, &request_tree}, Sample{"reply-4MiB", &reply, &reply_tree}}) {
        const std::string name = s.name;
        benchmark::RegisterBenchmark(("read/" + name + "/wire").c_str(), read_with_wire, s.text);
        benchmark::RegisterBenchmark(("read/" + name + "/nlohmann").c_str(), read_with_nlohmann, s.text);
        if (s.text == &reply) benchmark::RegisterBenchmark(("record/" + name + "/wire").c_str(), read_into_record, s.text);
        benchmark::RegisterBenchmark(("write/" + name + "/wire").c_str(), write_with_wire, s.tree, s.text->size());
        benchmark::RegisterBenchmark(("write/" + name + "/nlohmann").c_str(), write_with_nlohmann, s.tree, s.text->size());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
