/*
 * Runs a conversion in a child process and brings its outcome back to the caller as bytes. In the
 * child, convert() calls build(), saves the scene file and encodes either the summary or the
 * error; the parent decodes those bytes and returns the one or throws the other. After the leading
 * kind, the fields carry no names, so encodeOutcome() and decodeOutcome() must keep the same order
 * and change together. build() can also be called directly, and then runs in the caller's own
 * process.
 */
#include "tools/SceneConverter.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "core/Exception.h"
#include "platform/process/ChildProcess.h"
#include "tools/SceneConversion.h"
#include "tools/SceneFileWriter.h"

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Tools (SceneConverter)";

} // namespace

SceneFileData SceneConverter::build(const std::string& input, const std::string& output,
                                    const ConvertOptions& options, ConvertSummary& summary) {
    // Cleared first because the conversion works on the caller's object by reference and appends
    // to its warnings; a reused summary would otherwise keep old lines.
    summary = ConvertSummary{};
    SceneConversion conversion(input, output, options, summary);
    return conversion.run();
}

namespace {

// A conversion's outcome as the child process sends it back: the summary or the engine error,
// as length-prefixed texts.
void putText(std::string& out, std::string_view text) {
    // The length is copied in the machine's own byte order, which suits two processes on one
    // machine. "error" takes 13 bytes: 8 for the length 5, then 5 characters.
    const uint64_t size = text.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof size);
    out.append(text);
}

// Cuts one text off the front of `in`, so successive calls walk through the outcome. On false
// `text` is unchanged, but the length prefix may already be gone from `in`, so the caller has to
// give up.
bool takeText(std::string_view& in, std::string& text) {
    uint64_t size = 0;
    if (in.size() < sizeof size)
        return false;
    // Copied rather than read through a pointer, since a prefix after a text of odd length is not
    // aligned for a 64-bit load.
    std::memcpy(&size, in.data(), sizeof size);
    in.remove_prefix(sizeof size);
    if (in.size() < size)
        return false;
    text.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

std::string encodeOutcome(const ConvertSummary& summary) {
    std::string out;
    putText(out, "summary");
    for (const size_t count :
         {summary.meshes, summary.subMeshes, summary.materials, summary.objects, summary.lights,
          summary.cameras, summary.markers, summary.tracks, summary.textures})
        putText(out, std::to_string(count));
    // std::to_string writes six decimals, so 2.5 travels as "2.500000" and times arrive rounded to
    // a millionth of a second.
    putText(out, std::to_string(summary.animationSeconds));
    putText(out, summary.framingCamera);
    putText(out, std::to_string(summary.orbitSeconds));
    // The names need a count because the warnings follow them; the warnings have none and run to
    // the end of the bytes, so a new field has to go before them.
    putText(out, std::to_string(summary.cameraNames.size()));
    for (const std::string& name : summary.cameraNames)
        putText(out, name);
    for (const std::string& warning : summary.warnings)
        putText(out, warning);
    return out;
}

std::string encodeOutcome(const Exception& error) {
    std::string out;
    putText(out, "error");
    putText(out, error.module);
    putText(out, error.error);
    putText(out, error.description);
    return out;
}

// The summary, or the engine error rethrown; false when the bytes are not an outcome.
bool decodeOutcome(std::string_view in, ConvertSummary& summary) {
    std::string kind;
    if (!takeText(in, kind))
        return false;
    if (kind == "error") {
        Exception error;
        if (!takeText(in, error.module) || !takeText(in, error.error) ||
            !takeText(in, error.description))
            return false;
        // Thrown in the parent, so a caller of convert() catches the same kind of exception that
        // build() throws.
        throw error;
    }
    if (kind != "summary")
        return false;
    for (size_t* count : {&summary.meshes, &summary.subMeshes, &summary.materials, &summary.objects,
                          &summary.lights, &summary.cameras, &summary.markers, &summary.tracks,
                          &summary.textures}) {
        std::string text;
        if (!takeText(in, text))
            return false;
        *count = static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
    }
    std::string text;
    if (!takeText(in, text))
        return false;
    summary.animationSeconds = std::strtod(text.c_str(), nullptr);
    if (!takeText(in, summary.framingCamera) || !takeText(in, text))
        return false;
    summary.orbitSeconds = std::strtod(text.c_str(), nullptr);
    if (!takeText(in, text))
        return false;
    // The count is parsed once, before the first pass, which lets the body reuse `text` for the
    // names.
    for (size_t n = std::strtoull(text.c_str(), nullptr, 10); n > 0; --n) {
        if (!takeText(in, text))
            return false;
        summary.cameraNames.push_back(text);
    }
    // Each pass removes at least the 8 bytes of a length or returns, so the loop ends even on
    // empty warnings.
    for (std::string warning; !in.empty();) {
        if (!takeText(in, warning))
            return false;
        summary.warnings.push_back(warning);
    }
    return true;
}

} // namespace

ConvertSummary SceneConverter::convert(const std::string& input, const std::string& output,
                                       const ConvertOptions& options) {
    // assimp's readers are not hardened against damaged files (fuzzing keeps finding reads
    // past their buffers), so the conversion runs in a child process: a crash there is an
    // import error naming the file.
    const platform::ChildRun run = platform::runInChild(
        [&] {
            // An exception cannot cross into the parent process, so both handlers turn it into
            // outcome bytes.
            try {
                ConvertSummary summary;
                const SceneFileData data = build(input, output, options, summary);
                // Saved before the summary is encoded: a summary reaching the parent means that
                // save() returned without throwing.
                SceneFileWriter::save(output, data);
                return encodeOutcome(summary);
            } catch (const Exception& error) {
                return encodeOutcome(error);
            } catch (const std::exception& error) {
                return encodeOutcome(
                    Exception(kModule, "Cannot import", inQuotes(input) + ": " + error.what()));
            }
        },
        options.stopRequested);
    ConvertSummary summary;
    // Tested before `finished`, so that a run ended on request is reported as stopped and not as a
    // crash.
    if (run.stopped)
        throw Exception(kModule, "Stopped", inQuotes(input) + ": the conversion was stopped.");
    if (!run.finished)
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the importer crashed on this file (" + run.how + ").");
    if (!decodeOutcome(run.answer, summary))
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the conversion gave no readable result.");
    return summary;
}

std::string describeSummary(const ConvertSummary& summary) {
    std::ostringstream out;
    out << "meshes:    " << summary.meshes << " (" << summary.subMeshes << " sub-meshes)\n"
        << "materials: " << summary.materials << '\n'
        << "objects:   " << summary.objects << '\n'
        << "lights:    " << summary.lights << '\n'
        << "cameras:   " << summary.cameras << '\n'
        << "markers:   " << summary.markers << '\n'
        << "tracks:    " << summary.tracks << '\n'
        << "textures:  " << summary.textures << '\n';
    return out.str();
}

} // namespace KAZ
