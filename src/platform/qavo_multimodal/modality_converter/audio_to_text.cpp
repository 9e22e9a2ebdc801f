// Speech-to-text converters.
#include "platform/qavo_multimodal/modality_converter/audio_to_text.hpp"

#include <sstream>

#include "platform/qavo_inference/model_http.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"

namespace qavo::platform::qavo_multimodal {

namespace http = support::http;

// The session is built once with the configured timeout and reused by every convert call.
OpenAIAudioToText::OpenAIAudioToText(OpenAIAudioToTextOptions options) : options_(std::move(options)) {
    http::SessionOptions so;
    so.timeout = options_.timeout;
    session_ = std::make_unique<http::Session>(std::move(so));
}

// The key is checked before the source is read, so a missing key fails without touching the audio.
TextResult OpenAIAudioToText::convert(const std::string& source) {
    if (options_.api_key.empty()) throw support::ValueError("OpenAI speech recognition needs an api_key");
    std::string audio = read_audio_source(source);
    // A path sends its base name as the multipart file name; decoded base64 gets the fixed name
    // "audio.wav".
    std::string filename = support::fs::is_regular_file(source) ? support::fs::base_name(source) : "audio.wav";
    // A random boundary makes it unlikely that the raw audio bytes contain the delimiter line.
    std::string boundary = "qavo" + support::ids::random_hex(24);
    std::string body;
    // Each call appends one complete part: boundary line, disposition header, blank line, value
    // and CRLF.
    auto field = [&](const std::string& name, const std::string& value) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    field("model", options_.model);
    field("response_format", "verbose_json");
    field("timestamp_granularities[]", "segment");
    // The file part comes last: its bytes go in raw, and the closing boundary with the trailing
    // "--" ends the body.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += audio;
    body += "\r\n--" + boundary + "--\r\n";

    http::Request req;
    req.method = "POST";
    req.url = options_.base_url + "/audio/transcriptions";
    req.headers = {{"Authorization", "Bearer " + options_.api_key},
                   {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    req.body = std::move(body);
    // A transcription is sent once: a failure is the caller's to try again.
    qavo_core::RetryConfig once;
    once.max_retries = 0;
    http::Response res = qavo_inference::send_with_retries(*session_, req, once, qavo_inference::sleep_for_seconds);
    if (!res.ok())
        throw support::RuntimeError("Transcription request failed with status " + std::to_string(res.status) + ": " +
                                    qavo_inference::error_message_of(res.body));
    Value answer = qavo_inference::answer_json(res.body, "Transcription endpoint");
    if (!answer.is_object()) throw support::ValueError("Transcription answer is not a JSON object");
    Value lang = answer.value("language", Value());
    auto meta = std::make_shared<AudioTranscriptMetadata>();
    // When "segments" is an array, each entry becomes one segment sharing the answer-wide
    // language; a missing "start" or "end" stays a null Value instead of a number.
    auto segs = answer.find("segments");
    if (segs != answer.end() && segs->is_array()) {
        for (const auto& s : *segs) {
            AudioTranscript t;
            t.text = s.value("text", std::string());
            t.start_time = s.value("start", Value());
            t.end_time = s.value("end", Value());
            t.lang_id = lang;
            meta->segments.push_back(std::move(t));
        }
    } else if (answer.contains("text")) {
        AudioTranscript t;
        t.text = answer.value("text", std::string());
        t.start_time = 0.0;
        t.end_time = answer.value("duration", Value());
        t.lang_id = lang;
        meta->segments.push_back(std::move(t));
    }
    TextResult r;
    // The result is the answer's own full "text", not a join of the segment texts.
    r.result = answer.value("text", std::string());
    r.transcript = std::move(meta);
    return r;
}

PocketSphinxAudioToText::PocketSphinxAudioToText(std::string model, std::string model_dir)
    : model_(std::move(model)), model_dir_(std::move(model_dir)) {
    // With no directory given, the model directory is a system path ending in the model name.
    if (model_dir_.empty()) model_dir_ = "/usr/share/pocketsphinx/model/" + model_;
}

TextResult PocketSphinxAudioToText::convert(const std::string& source) {
    const auto& tools = media_tools();
    if (!tools.audio_to_wav) throw support::RuntimeError("No audio decoder is installed for speech recognition");
    // Cleanup's destructor removes the temporary directory on every exit, including each throw
    // below.
    std::string dir = support::fs::make_temp_dir("qavo-asr");
    struct Cleanup {
        std::string d;
        ~Cleanup() { support::fs::remove_all(d); }
    } cleanup{dir};
    std::string input = support::fs::join(dir, "input");
    // An existing file goes to the decoder as is; any other source is decoded to bytes and written
    // into the temporary directory first.
    if (support::fs::is_regular_file(source)) input = source;
    else support::fs::atomic_write(input, read_audio_source(source));
    std::string wav = support::fs::join(dir, "speech.wav");
    support::fs::atomic_write(wav, tools.audio_to_wav(input, 16000));

    // For model "en-us" the recogniser reads "<dir>/en-us", "<dir>/cmudict-en-us.dict" and
    // "<dir>/en-us.lm.bin".
    std::string base = support::fs::join(model_dir_, model_);
    std::string dict = support::fs::join(model_dir_, "cmudict-" + model_ + ".dict");
    std::string lm = support::fs::join(model_dir_, model_ + ".lm.bin");
    support::process::RunOptions opts;
    opts.timeout = std::chrono::minutes(10);
    auto run = support::process::run({"pocketsphinx_continuous", "-infile", wav, "-hmm", base, "-lm", lm, "-dict", dict,
                                      "-time", "yes", "-logfn", "/dev/null"},
                                     opts);
    // The timeout is checked before the exit code, so a killed run reports TimeoutError, not a
    // failed status.
    if (run.timed_out) throw support::TimeoutError("pocketsphinx_continuous ran longer than 10 minutes");
    if (run.exit_code != 0)
        throw support::RuntimeError("pocketsphinx_continuous failed with status " + std::to_string(run.exit_code) +
                                    ": " + run.err.substr(0, 500));
    // With -time, each utterance is its words one per line ("word start end confidence"),
    // between "<s>" and "</s>".
    auto meta = std::make_shared<AudioTranscriptMetadata>();
    std::istringstream lines(run.out);
    std::string line, all_text;
    AudioTranscript current;
    bool open = false;
    for (std::string word; std::getline(lines, line);) {
        std::istringstream ls(line);
        double start = 0, end = 0;
        // Lines that do not begin with a word and two numbers (headers, blank lines) are skipped.
        if (!(ls >> word >> start >> end)) continue;
        // "<s>" starts a fresh utterance, discarding any words of an utterance that was never
        // closed.
        if (word == "<s>") {
            current = AudioTranscript{};
            current.start_time = start;
            open = true;
        } else if (word == "</s>") {
            // A "</s>" with no open utterance is ignored, and an utterance whose words were all
            // dropped is not kept.
            if (!open) continue;
            current.end_time = end;
            current.lang_id = model_;
            if (!current.text.empty()) {
                all_text += (all_text.empty() ? "" : " ") + current.text;
                meta->segments.push_back(current);
            }
            open = false;
        } else if (open && word[0] != '<' && word[0] != '[') {
            auto paren = word.find('(');
            if (paren != std::string::npos) word.resize(paren);
            current.text += (current.text.empty() ? "" : " ") + word;
        }
    }
    TextResult r;
    r.result = all_text;
    r.transcript = std::move(meta);
    return r;
}

}  // namespace qavo::platform::qavo_multimodal
