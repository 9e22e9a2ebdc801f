// The split text the full-text index reads of a record: records of Chinese, Japanese and Thai
// prose of about 4 KB (the size the host's chunker gives), Chinese mixed with Latin words and
// digits, coloured log lines, and English prose (which costs only the look at its bytes). Bytes
// per second are those of the records' texts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/index_text.hpp"

namespace sd = qavo::platform::qavo_datastore::sqlite_detail;

namespace {

const std::vector<std::vector<std::string>> kWords = {
    // Chinese
    {"北京", "上海", "中国", "首都", "长城", "附近", "我们", "明天", "参观", "城市", "人民", "政府", "经济", "发展", "社会",
     "文化", "历史", "教育", "学生", "老师", "的", "是", "在", "有", "和", "了", "也", "因为", "所以", "但是", "非常"},
    // Japanese
    {"東京", "タワー", "は", "東京都", "港区", "に", "ある", "電波塔", "です", "私", "毎日", "コーヒー", "を", "飲みます",
     "新しい", "アイスクリーム", "が", "好き", "大きい", "駅", "の", "前", "で", "会いましょう"},
    // Thai
    {"ภาษา", "ไทย", "ที่", "ใช้", "ใน", "ประเทศ", "คน", "เรียน", "หนังสือ", "โรงเรียน", "วันนี้", "อากาศ", "ดี", "มาก"},
    // Chinese among Latin words and digits
    {"北京", "iPhone", "用", "2024年", "6月", "的", "USB", "接口", "经济", "发展", "API", "服务器", "开始"},
    // Coloured log words
    {"2024-06-01", "12:00:01", "\x1b[33mWARN\x1b[0m", "\x1b[1;31mERROR\x1b[0m", "worker", "started", "disk", "full"},
    // English
    {"the", "river", "water", "flows", "past", "old", "mill", "and", "city", "council", "met", "to", "discuss", "budget"},
};
const char* const kNames[] = {"Chinese", "Japanese", "Thai", "ChineseLatin", "ColouredLog", "English"};
const bool kSpaced[] = {false, false, false, false, true, true};

/// Records of about 4 KB of prose of the words of kind `kind`, 256 KB in all.
std::vector<std::string> records_of(int kind) {
    std::mt19937 rng(7 + kind);
    const auto& words = kWords[static_cast<size_t>(kind)];
    std::vector<std::string> out;
    for (size_t total = 0; total < (256u << 10);) {
        std::string text;
        while (text.size() < 4096) {
            for (int w = 0, n = 6 + static_cast<int>(rng() % 12); w < n; ++w) {
                if (kSpaced[kind] && w) text += ' ';
                text += words[rng() % words.size()];
            }
            text += kSpaced[kind] ? ". " : "。";
        }
        total += text.size();
        out.push_back(std::move(text));
    }
    return out;
}

void BM_SplitText(benchmark::State& state) {
    const auto kind = static_cast<int>(state.range(0));
    const std::vector<std::string> records = records_of(kind);
    state.SetLabel(kNames[kind]);
    size_t bytes = 0;
    for (const auto& r : records) bytes += r.size();
    std::string out;
    for (auto _ : state)
        for (const auto& r : records) benchmark::DoNotOptimize(sd::split_text(r, out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SplitText)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
