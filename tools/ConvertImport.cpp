#include "tools/ConvertImport.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "core/Exception.h"

namespace KAZ {

namespace {

constexpr const char* kModule = "KAZ Tools (SceneConverter)";

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// assimp's file access, except that a file read again and again at its end fails the import:
// some of assimp's readers (PLY with a damaged header) would otherwise wait forever for data
// that never comes. assimp turns the exception into an import error.
class EndGuardStream final : public Assimp::IOStream {
public:
    explicit EndGuardStream(Assimp::IOStream* inner) : inner_(inner) {}

    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t read = inner_->Read(buffer, size, count);
        if (read == 0 && size > 0 && count > 0 && ++readsAtEnd_ > kMaxReadsAtEnd)
            throw std::runtime_error("the importer keeps reading past the end of the file");
        return read;
    }
    size_t Write(const void* buffer, size_t size, size_t count) override {
        return inner_->Write(buffer, size, count);
    }
    aiReturn Seek(size_t offset, aiOrigin origin) override { return inner_->Seek(offset, origin); }
    size_t Tell() const override { return inner_->Tell(); }
    size_t FileSize() const override { return inner_->FileSize(); }
    void Flush() override { inner_->Flush(); }

private:
    static constexpr size_t kMaxReadsAtEnd = 1024;
    std::unique_ptr<Assimp::IOStream> inner_;
    size_t readsAtEnd_ = 0;
};

class GuardedIOSystem final : public Assimp::DefaultIOSystem {
public:
    Assimp::IOStream* Open(const char* file, const char* mode) override {
        Assimp::IOStream* inner = DefaultIOSystem::Open(file, mode);
        return inner ? new EndGuardStream(inner) : nullptr;
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }
};

// assimp's PLY reader loses its way in a header that never reaches its "end_header" line (a
// damaged keyword, zero bytes inside the text): it reads past its buffer or waits for more
// of the file forever. Such a file is refused before assimp sees it. The reader takes any file
// whose first three letters are "ply" in any case, whatever its name (assimp tries it when the
// reader of the extension declines), so that is what is checked.
void checkPlyHeader(const std::string& input) {
    std::ifstream in(input, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (head.size() < 3 || lower(head[0]) != 'p' || lower(head[1]) != 'l' || lower(head[2]) != 'y')
        return;
    const size_t end = head.find("end_header");
    if (end == std::string::npos || head.find('\0') < end)
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": the PLY header is damaged (no \"end_header\" line "
                                          "after its text).");
}

// assimp's OFF reader sizes its arrays by the counts of the header before reading any vertex: a
// damaged count (hundreds of billions) takes all the memory there is and minutes before the
// import fails. Each vertex takes at least 6 bytes of text ("0 0 0\n") and each face 8
// ("3 0 1 2\n"): counts the file cannot hold are refused first.
void checkOffHeader(const std::string& input) {
    std::ifstream in(input, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    in.clear();
    in.seekg(0, std::ios::end);
    const double size = static_cast<double>(in.tellg());
    const size_t line = head.find('\n');
    if (line == std::string::npos || head.substr(0, line).find("OFF") == std::string::npos)
        return;
    // The counts: the first line after the keyword that is not a comment (or the keyword's own
    // line, where some writers put them).
    std::istringstream lines(head.substr(0, line).substr(head.find("OFF") + 3) + "\n" +
                             head.substr(line + 1));
    std::string text;
    while (std::getline(lines, text)) {
        const size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == '#')
            continue;
        std::istringstream counts(text);
        double vertices = 0, faces = 0;
        if (!(counts >> vertices >> faces))
            return;
        if (vertices * 6 + faces * 8 > size)
            throw Exception(kModule, "Cannot import",
                            inQuotes(input) + ": its OFF header promises " + text.substr(start) +
                                " (vertices, faces), more than its " +
                                std::to_string(static_cast<long long>(size)) + " bytes can hold.");
        return;
    }
}

} // namespace

const aiScene* importScene(Assimp::Importer& importer, const std::string& input) {
    checkPlyHeader(input);
    checkOffHeader(input);
    importer.SetIOHandler(new GuardedIOSystem); // the importer owns it
    importer.SetPropertyInteger(AI_CONFIG_PP_SBP_REMOVE,
                                aiPrimitiveType_POINT | aiPrimitiveType_LINE);
    // Smooth normals where the source has none, but keep edges sharper than this.
    importer.SetPropertyFloat(AI_CONFIG_PP_GSN_MAX_SMOOTHING_ANGLE, 80.0f);
    // The imported data is validated before any other step runs: the steps assume valid
    // data (a face naming a vertex past the end made one of them abort the process).
    const aiScene* scene = importer.ReadFile(input, aiProcess_ValidateDataStructure);
    if (scene && scene->mRootNode)
        scene = importer.ApplyPostProcessing(
            aiProcess_Triangulate | aiProcess_GenSmoothNormals | aiProcess_CalcTangentSpace |
            aiProcess_JoinIdenticalVertices | aiProcess_SortByPType | aiProcess_GenUVCoords |
            aiProcess_TransformUVCoords | aiProcess_ValidateDataStructure |
            aiProcess_FindInvalidData);
    if (!scene || !scene->mRootNode)
        throw Exception(kModule, "Cannot import",
                        inQuotes(input) + ": " + importer.GetErrorString());
    return scene;
}

} // namespace KAZ
