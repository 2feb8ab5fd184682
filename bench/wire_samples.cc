/*
 * Builds the two sample texts from a seeded number sequence and a short list of phrases. Each
 * builder starts a Sequence of its own, so neither text depends on the other or on the order of
 * calls. Every draw moves the state, so adding, dropping or moving one shifts the values after it.
 * Sizes are steered by dumping the JSON as it grows and stopping before the bound.
 */
#include "wire_samples.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace vornel::bench {
namespace {

using nlohmann::json;

// A fixed sequence, so the samples are the same on every machine and every run.
class Sequence {
public:
    std::uint32_t next() { return state_ = state_ * 1664525u + 1013904223u; }
    // The low bits of a generator modulo 2^32 repeat after short cycles, so the lowest eight are
    // dropped. `n` must not be 0.
    std::uint32_t below(std::uint32_t n) { return (next() >> 8) % n; }
    // The shift leaves 24 bits and 16777216 is 2^24, so the result is at least 0 and below 1.
    double fraction() { return (next() >> 8) / 16777216.0; }

private:
    std::uint32_t state_ = 12345;
};

// The reply's tokens are cut from bytes 0-2 and 3-5 of a phrase, so a character must end at both
// cuts: three ASCII digits or one three-byte Chinese character will do. A cut inside a character
// would make dump() throw on invalid UTF-8.
constexpr std::array phrases = {
    "保温效果很好，孩子很喜欢，弹盖一键打开很方便。",
    "316不锈钢内胆，12小时长效保温，适合上学携带。",
    "颜色很正，包装完好，物流很快，第二天就到了。",
    "杯盖密封性不错，倒过来也不漏水，点赞！",
    "主图卖点清晰，价格有优势，转化率高于类目均值。",
    "建议主图突出“一键弹盖”与“防漏”，背景色用#F5E6CC。",
    "宝妈人群点击率高，可加推人群包，预算控制在每日300元。",
    "竞品主打卡通图案，我们可以用场景图做差异化 & 提升点击。",
};

std::string phrase(Sequence& seq) { return phrases[seq.below(phrases.size())]; }

std::string paragraph(Sequence& seq, int sentences) {
    std::string text;
    for (int i = 0; i < sentences; ++i) text += phrase(seq);
    return text;
}

json sku(Sequence& seq, int index) {
    json reviews = json::array();
    for (int i = 0; i < 3; ++i) {
        // Braced lists are evaluated left to right, so the draws happen in the order the fields
        // are written.
        reviews.push_back({{"user", "用户" + std::to_string(seq.below(100000))},
                           {"rating", 1 + seq.below(5)},
                           {"helpful", seq.below(500)},
                           {"text", phrase(seq)}});
    }
    return {{"skuId", "sku-10086-" + std::to_string(index)},
            {"name", "儿童保温杯 " + std::to_string(300 + 50 * seq.below(8)) + "ml"},
            {"price", 59 + seq.below(60) + 0.9},
            {"stock", seq.below(5000)},
            {"sales30d", seq.below(2000)},
            {"ctr", seq.fraction() / 10},
            {"cvr", seq.fraction() / 20},
            {"tags", {"316不锈钢", "12小时保温", "一键弹盖"}},
            {"reviews", reviews}};
}

}  // namespace

std::string request_line_64k() {
    Sequence seq;
    json params = {
        {"projectId", "proj-2026-spring"},
        {"projectName", "儿童保温杯春季上新"},
        {"product", {{"id", "sku-10086"}, {"productName", "儿童保温杯"}, {"category", "水杯/保温杯"}, {"price", 89}}},
        {"plans",
         {{{"name", "全站推广"}, {"budget", 3000}, {"targetRoi", 2.5}},
          {{"name", "关键词推广"}, {"keywords", {"儿童保温杯", "316保温杯"}}, {"budget", 1500}}}},
        {"analysis", {{"summary", "点击率高于类目均值，转化偏低"}, {"strategy", "爆品续航策略"}}},
    };
    json request = {{"jsonrpc", "2.0"}, {"id", 42}, {"method", "AiPromotion.GenerateProjectReport"}};
    std::string line;
    // Grow the SKU list until the next one would cross the line bound.
    for (int index = 1;; ++index) {
        // Grown on a copy, so that `line` still holds the last text that fitted when this one
        // proves too long. The first push_back turns the absent "skus" into an array.
        json grown = params;
        grown["product"]["skus"].push_back(sku(seq, index));
        request["params"] = grown;
        std::string candidate = request.dump();
        // 65535 - 512 = 65023 bytes is the longest line returned.
        if (candidate.size() > 65535 - 512) return line;
        params = std::move(grown);
        line = std::move(candidate);
    }
}

std::string gateway_reply_4m() {
    constexpr std::size_t limit = 4 * 1024 * 1024;
    Sequence seq;

    // About half: the report the tool call carries, as JSON text inside a JSON string.
    json modules = json::array();
    std::size_t report_size = 0;
    for (int m = 1; report_size < limit / 2; ++m) {
        json items = json::array();
        for (int i = 1; i <= 8; ++i) {
            items.push_back({{"number", std::to_string(m) + "." + std::to_string(i)},
                             {"title", phrase(seq)},
                             {"content", paragraph(seq, 4)},
                             {"score", seq.fraction() * 100},
                             {"budget", seq.below(10000)}});
        }
        json module = {{"key", "module-" + std::to_string(m)}, {"title", phrase(seq)}, {"items", items}};
        // An estimate, not a second dump: a module of 4,000 bytes counts as 5,000.
        report_size += module.dump().size() * 5 / 4;  // quotes escaped inside the string
        modules.push_back(std::move(module));
    }
    const std::string arguments = json{{"summary", paragraph(seq, 3)}, {"modules", modules}}.dump();

    // About an eighth: the message's own text.
    const std::string content = paragraph(seq, static_cast<int>(limit / 8 / 60));

    // The rest: per-token log-probabilities, small objects nested four deep.
    json reply = {
        {"id", "chatcmpl-bench"},
        {"object", "chat.completion"},
        {"created", 1760000000},
        {"model", "deepseek-v4-flash"},
        {"choices",
         {{{"index", 0},
           {"finish_reason", "tool_calls"},
           {"message",
            {{"role", "assistant"},
             {"content", content},
             {"tool_calls",
              {{{"id", "call-1"},
                {"type", "function"},
                {"function", {{"name", "save_project_report"}, {"arguments", arguments}}}}}}}}}}},
        {"usage", {{"prompt_tokens", 2812}, {"completion_tokens", 90311}, {"total_tokens", 93123}}},
    };
    // The reply without its tokens is dumped once for its size; each entry then adds its own,
    // which saves dumping megabytes per token.
    std::size_t size = reply.dump().size();
    json tokens = json::array();
    while (true) {
        std::string token = phrase(seq).substr(0, 3);
        json top = json::array();
        for (int i = 0; i < 3; ++i) top.push_back({{"token", phrase(seq).substr(3, 3)}, {"logprob", -seq.fraction() * 8}});
        // The casts keep the byte values in 0..255. Where char is signed, the first byte of a
        // Chinese character, 0xE4 say, would otherwise be written as -28 instead of 228.
        json entry = {{"token", token},
                      {"logprob", -seq.fraction()},
                      {"bytes", {static_cast<unsigned char>(token[0]), static_cast<unsigned char>(token[1]),
                                 static_cast<unsigned char>(token[2])}},
                      {"top_logprobs", top}};
        // One more byte for the comma between entries.
        std::size_t entry_size = entry.dump().size() + 1;
        // The 64 bytes leave room for the "logprobs" and "content" wrapper added after the loop,
        // which takes 26 with its comma.
        if (size + entry_size + 64 > limit) break;
        size += entry_size;
        tokens.push_back(std::move(entry));
    }
    reply["choices"][0]["logprobs"] = {{"content", tokens}};
    return reply.dump();
}

}  // namespace vornel::bench
