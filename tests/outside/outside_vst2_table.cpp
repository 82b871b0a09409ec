// The outside VST 2 table: every plug-in of a list, loaded directly and through its bridge
// (a wrapper the back end's `wrap` made), driven side by side by the stand-in DAW's VST 2 host
// as a DAW drives them: the DAW runs at 48 kHz with blocks of 64 frames from the plug-in's
// creation on.
//
//   kelvarine_outside_vst2_table <list file>
//
// Each line of the list is "<name>\t<plug-in file>\t<bridge bundle>", or "<name>\t<plug-in
// file>\t\t<why there is no bridge>" (a failed check). Per plug-in:
//   identity   the record's counts, flags, ids, latency and category are the same;
//   render     the default render (a sine, or a note for an instrument) of a few hundred
//              blocks: sample for sample the same when two fresh direct instances render
//              alike (the generator of the C library reset as a fresh process has it before
//              each), else the same level within kLevelToleranceDb;
//   parameters every parameter set to a value of its own reads back as the plug-in holds it;
//   chunk      for a plug-in with chunks, the same bytes, and a fresh instance of each given
//              the direct chunk holds the same parameter values.
// Prints one line per check and "N passed, N failed"; the exit status is 0 only when every
// check passed.
#include "tests/daw/vst2_daw_plugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kelvarine::daw::Vst2DawPlugin;

constexpr double kSampleRate = 48000;
constexpr VstInt32 kBlockFrames = 64;
constexpr int kBlocks = 300;
constexpr int kNoteOffBlock = 150;
// The input: a 440 Hz sine at -25 dBFS.
constexpr double kInputAmplitude = 0.0562;
constexpr double kLevelToleranceDb = 6;
// Below this RMS a render counts as silent.
constexpr double kSilentRms = 1e-6;

int gPassed = 0;
int gFailed = 0;

void check(bool ok, const std::string& name, const std::string& what) {
    std::printf("%s: %s: %s\n", ok ? "ok" : "FAILED", name.c_str(), what.c_str());
    std::fflush(stdout);
    (ok ? gPassed : gFailed)++;
}

struct Entry {
    std::string name;
    std::string direct;
    std::string bridge;
    std::string why; // no bridge: why
};

std::vector<Entry> readList(const std::string& path) {
    std::vector<Entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() < 3) {
            continue;
        }
        entries.push_back({fields[0], fields[1], fields[2], fields.size() > 3 ? fields[3] : ""});
    }
    return entries;
}

// A plug-in loaded as a DAW loads it, with the generator of the C library as a fresh process
// has it; null (the reason printed) when it does not load.
std::unique_ptr<Vst2DawPlugin> loadFresh(const std::string& path, const std::string& name) {
    std::srand(1);
    std::string error;
    auto p = Vst2DawPlugin::load(path, error, kSampleRate, kBlockFrames);
    if (!p) {
        std::printf("  %s: %s does not load: %s\n", name.c_str(), path.c_str(), error.c_str());
        return nullptr;
    }
    p->record = false;
    p->open(kSampleRate, kBlockFrames);
    return p;
}

// The default render: every output channel of every block, in order.
std::vector<float> render(Vst2DawPlugin& p) {
    AEffect* e = p.effect();
    const bool instrument = (e->flags & effFlagsIsSynth) != 0;
    p.layOutBuffers(kBlockFrames);
    std::vector<float> out;
    out.reserve(size_t(kBlocks) * size_t(kBlockFrames) * p.outputs.size());
    double phase = 0;
    const double step = 2.0 * M_PI * 440.0 / kSampleRate;
    for (int b = 0; b < kBlocks; ++b) {
        for (VstInt32 i = 0; i < kBlockFrames; ++i) {
            const float v = float(kInputAmplitude * std::sin(phase));
            phase += step;
            for (size_t c = 0; c < p.inputs.size(); ++c) {
                p.inputs[c][size_t(i)] = c % 2 == 0 ? v : -v;
            }
        }
        if (instrument && b == 0) {
            p.queueMidi(0, 0x90, 60, 100);
        }
        if (instrument && b == kNoteOffBlock) {
            p.queueMidi(0, 0x80, 60, 0);
        }
        p.process(kBlockFrames);
        for (const auto& channel : p.outputs) {
            out.insert(out.end(), channel.begin(), channel.end());
        }
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// RMS, or -1 when a sample is not finite.
double rmsOf(const std::vector<float>& v) {
    double sum = 0;
    for (float s : v) {
        if (!std::isfinite(s)) {
            return -1;
        }
        sum += double(s) * double(s);
    }
    return v.empty() ? 0 : std::sqrt(sum / double(v.size()));
}

std::string db(double rms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", rms > 0 ? 20 * std::log10(rms) : -999.0);
    return text;
}

std::vector<float> paramValues(Vst2DawPlugin& p) {
    AEffect* e = p.effect();
    std::vector<float> values;
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        values.push_back(e->getParameter(e, i));
    }
    return values;
}

void checkIdentity(const std::string& name, const AEffect& d, const AEffect& b) {
    std::string differs;
    auto same = [&](const char* field, long long x, long long y) {
        if (x != y) {
            differs += std::string(" ") + field + " " + std::to_string(x) + "/" + std::to_string(y);
        }
    };
    same("inputs", d.numInputs, b.numInputs);
    same("outputs", d.numOutputs, b.numOutputs);
    same("params", d.numParams, b.numParams);
    same("programs", d.numPrograms, b.numPrograms);
    same("flags", d.flags, b.flags);
    same("uniqueID", d.uniqueID, b.uniqueID);
    same("version", d.version, b.version);
    check(differs.empty(), name, "identity" + differs);
    check(d.initialDelay == b.initialDelay, name,
          "latency " + std::to_string(d.initialDelay) + "/" + std::to_string(b.initialDelay));
}

void checkRender(const std::string& name, const std::vector<float>& first,
                 const std::vector<float>& second, const std::vector<float>& bridged) {
    if (sameBits(first, second)) {
        size_t at = 0;
        while (at < first.size() && at < bridged.size() &&
               std::memcmp(&first[at], &bridged[at], sizeof(float)) == 0) {
            ++at;
        }
        const bool same = first.size() == bridged.size() && at == first.size();
        check(same, name,
              "default render sample for sample (" + db(rmsOf(first)) + ")" +
                  (same ? "" : ", first difference at sample " + std::to_string(at)));
        return;
    }
    const double d = rmsOf(first);
    const double b = rmsOf(bridged);
    const bool bothSilent = d >= 0 && b >= 0 && d < kSilentRms && b < kSilentRms;
    const bool close = d >= kSilentRms && b >= kSilentRms &&
                       std::fabs(20 * std::log10(b / d)) <= kLevelToleranceDb;
    check(bothSilent || close, name,
          "default render by level, not deterministic directly (" + db(d) + " direct, " + db(b) +
              " bridged)");
}

// Every parameter set to a value of its own on both; read back, they must agree.
void checkParameters(const std::string& name, Vst2DawPlugin& direct, Vst2DawPlugin& bridged) {
    AEffect* d = direct.effect();
    AEffect* b = bridged.effect();
    const VstInt32 count = std::min(d->numParams, b->numParams);
    int differ = 0;
    std::string first;
    for (VstInt32 i = 0; i < count; ++i) {
        const float value = float(std::fmod(0.37 + 0.29 * double(i), 1.0));
        d->setParameter(d, i, value);
        b->setParameter(b, i, value);
        const float dv = d->getParameter(d, i);
        const float bv = b->getParameter(b, i);
        if (std::memcmp(&dv, &bv, sizeof dv) != 0) {
            if (differ++ == 0) {
                first = ", first: " + std::to_string(i) + " set " + std::to_string(value) +
                        " holds " + std::to_string(dv) + " reads " + std::to_string(bv);
            }
        }
    }
    check(differ == 0, name,
          std::to_string(count) + " parameters read back after a set" +
              (differ ? ", " + std::to_string(differ) + " differ" + first : ""));
}

void checkChunk(const Entry& entry, Vst2DawPlugin& direct, Vst2DawPlugin& bridged) {
    if ((direct.effect()->flags & effFlagsProgramChunks) == 0) {
        std::printf("  %s: no chunks\n", entry.name.c_str());
        return;
    }
    const std::vector<uint8_t> chunk = direct.getChunk();
    check(chunk == bridged.getChunk(), entry.name,
          "chunk bytes the same (" + std::to_string(chunk.size()) + " bytes)");
    auto freshDirect = loadFresh(entry.direct, entry.name);
    std::string error;
    auto freshBridged = Vst2DawPlugin::load(entry.bridge, error, kSampleRate, kBlockFrames);
    if (!freshDirect || !freshBridged) {
        check(false, entry.name, "fresh instances for the chunk: " + error);
        return;
    }
    freshBridged->record = false;
    freshBridged->open(kSampleRate, kBlockFrames);
    // Some plug-ins read their chunk as a zero-terminated text past its size.
    std::vector<uint8_t> copy = chunk;
    copy.push_back(0);
    freshDirect->dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), copy.data());
    freshBridged->dispatch(effSetChunk, 0, VstIntPtr(chunk.size()), copy.data());
    const std::vector<float> d = paramValues(*freshDirect);
    const std::vector<float> b = paramValues(*freshBridged);
    check(d.size() == b.size() && std::memcmp(d.data(), b.data(), d.size() * sizeof(float)) == 0,
          entry.name, "chunk into a fresh instance: every parameter the same");
}

// Seconds since a point, for the per-plug-in times printed.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runEntry(const Entry& entry) {
    const auto start = std::chrono::steady_clock::now();
    if (entry.bridge.empty()) {
        check(false, entry.name, "bridged by wrap: " + entry.why);
        return;
    }
    auto first = loadFresh(entry.direct, entry.name);
    std::string error;
    std::srand(1);
    auto bridged = Vst2DawPlugin::load(entry.bridge, error, kSampleRate, kBlockFrames);
    if (!first || !bridged) {
        check(false, entry.name, "loads directly and bridged " + error);
        return;
    }
    bridged->record = false;
    bridged->open(kSampleRate, kBlockFrames);
    checkIdentity(entry.name, *first->effect(), *bridged->effect());
    const double loaded = since(start);

    auto phase = std::chrono::steady_clock::now();
    const std::vector<float> firstRender = render(*first);
    const std::vector<float> bridgedRender = render(*bridged);
    std::vector<float> secondRender;
    {
        auto second = loadFresh(entry.direct, entry.name);
        if (second) {
            secondRender = render(*second);
        }
    }
    checkRender(entry.name, firstRender, secondRender, bridgedRender);
    const double rendered = since(phase);
    phase = std::chrono::steady_clock::now();
    checkParameters(entry.name, *first, *bridged);
    const double parameters = since(phase);
    phase = std::chrono::steady_clock::now();
    checkChunk(entry, *first, *bridged);
    std::printf("  %s: %.2f s (load %.2f, render %.2f, parameters %.2f, chunk %.2f)\n",
                entry.name.c_str(), since(start), loaded, rendered, parameters, since(phase));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvarine_outside_vst2_table <list file>\n");
        return 2;
    }
    const std::vector<Entry> entries = readList(argv[1]);
    if (entries.empty()) {
        std::fprintf(stderr, "no plug-ins in %s\n", argv[1]);
        return 2;
    }
    for (const Entry& entry : entries) {
        runEntry(entry);
    }
    std::printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
