#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KAZ::test {

// Writes small glTF 2.0 files for the converter tests: accessors over one buffer embedded as a
// base64 data URI; nodes, meshes, materials and the rest are JSON objects given as text.
class GltfBuilder {
public:
    // An accessor of float elements ("SCALAR", "VEC2", "VEC3", "VEC4"); min and max are
    // written, as glTF requires them for positions and animation inputs.
    int floats(const std::vector<float>& values, const std::string& type) {
        const size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : 4;
        std::vector<float> lo(width, 1e30f), hi(width, -1e30f);
        for (size_t i = 0; i < values.size(); ++i) {
            lo[i % width] = std::min(lo[i % width], values[i]);
            hi[i % width] = std::max(hi[i % width], values[i]);
        }
        const size_t offset = append(values.data(), values.size() * 4);
        return accessor(offset, values.size() * 4, 5126, values.size() / width, type,
                        ",\"min\":" + list(lo) + ",\"max\":" + list(hi));
    }
    int indices(const std::vector<uint16_t>& values) {
        const size_t offset = append(values.data(), values.size() * 2);
        return accessor(offset, values.size() * 2, 5123, values.size(), "SCALAR", "");
    }

    // Appends a JSON object and returns its index.
    static int add(std::vector<std::string>& list, const std::string& json) {
        list.push_back(json);
        return static_cast<int>(list.size() - 1);
    }
    static std::string dataUri(const std::string& mime, const std::vector<uint8_t>& bytes) {
        return "data:" + mime + ";base64," + base64(bytes.data(), bytes.size());
    }

    // With `embedBuffer` the buffer is a data URI; without, it is the binary chunk of a .glb.
    std::string json(bool embedBuffer = true) const {
        std::string out = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
        for (size_t i = 0; i < nodes.size(); ++i)
            out += (i ? "," : "") + std::to_string(i);
        out += "]}]";
        section(out, "nodes", nodes);
        section(out, "meshes", meshes);
        section(out, "materials", materials);
        section(out, "textures", textures);
        section(out, "images", images);
        section(out, "cameras", cameras);
        section(out, "animations", animations);
        if (!lights.empty()) {
            out += ",\"extensionsUsed\":[\"KHR_lights_punctual\"],"
                   "\"extensions\":{\"KHR_lights_punctual\":{";
            std::string inner;
            section(inner, "lights", lights);
            out += inner.substr(1) + "}}";
        }
        out += ",\"buffers\":[{\"byteLength\":" + std::to_string(buffer.size());
        if (embedBuffer)
            out += ",\"uri\":\"" + dataUri("application/octet-stream", buffer) + "\"";
        out += "}]";
        section(out, "bufferViews", views);
        section(out, "accessors", accessors);
        return out + "}";
    }

    // The same as a binary glTF (.glb): the header, the JSON chunk padded with spaces and the
    // buffer as the binary chunk. `rootNodes` replaces the scene's node list when given.
    std::string glb(const std::string& rootNodes = "") const {
        std::string json = this->json(false);
        if (!rootNodes.empty()) {
            const size_t start = json.find("\"nodes\":[");
            json.replace(start, json.find(']', start) + 1 - start, "\"nodes\":" + rootNodes);
        }
        while (json.size() % 4)
            json += ' ';
        std::string bin(buffer.begin(), buffer.end());
        while (bin.size() % 4)
            bin += '\0';
        std::string out;
        auto put32 = [&out](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out += static_cast<char>(v >> (8 * i));
        };
        out += "glTF";
        put32(2);
        put32(static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
        put32(static_cast<uint32_t>(json.size()));
        out += "JSON" + json;
        put32(static_cast<uint32_t>(bin.size()));
        out += std::string("BIN\0", 4) + bin;
        return out;
    }

    // Every node is a root node of the scene.
    std::vector<std::string> nodes, meshes, materials, textures, images, cameras, animations,
        lights;

private:
    size_t append(const void* data, size_t size) {
        while (buffer.size() % 4)
            buffer.push_back(0);
        const size_t offset = buffer.size();
        buffer.resize(offset + size);
        std::memcpy(buffer.data() + offset, data, size);
        return offset;
    }
    int accessor(size_t offset, size_t size, int component, size_t count, const std::string& type,
                 const std::string& extra) {
        views.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                        ",\"byteLength\":" + std::to_string(size) + "}");
        accessors.push_back("{\"bufferView\":" + std::to_string(views.size() - 1) +
                            ",\"componentType\":" + std::to_string(component) + ",\"count\":" +
                            std::to_string(count) + ",\"type\":\"" + type + "\"" + extra + "}");
        return static_cast<int>(accessors.size() - 1);
    }
    static std::string list(const std::vector<float>& values) {
        std::string out = "[";
        for (size_t i = 0; i < values.size(); ++i)
            out += (i ? "," : "") + std::to_string(values[i]);
        return out + "]";
    }
    static void section(std::string& out, const char* name, const std::vector<std::string>& items) {
        if (items.empty())
            return;
        out += std::string(",\"") + name + "\":[";
        for (size_t i = 0; i < items.size(); ++i)
            out += (i ? "," : "") + items[i];
        out += "]";
    }
    static std::string base64(const uint8_t* data, size_t size) {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (size_t i = 0; i < size; i += 3) {
            const uint32_t n = (uint32_t(data[i]) << 16) |
                               (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                               (i + 2 < size ? uint32_t(data[i + 2]) : 0);
            out += digits[(n >> 18) & 63];
            out += digits[(n >> 12) & 63];
            out += i + 1 < size ? digits[(n >> 6) & 63] : '=';
            out += i + 2 < size ? digits[n & 63] : '=';
        }
        return out;
    }

    std::vector<uint8_t> buffer;
    std::vector<std::string> views, accessors;
};

} // namespace KAZ::test
