/*
 * Implements the graphics device and driver without drawing: calls become lines of text such as
 * "setIndices(ib3)" in a shared GraphicsLog, and resources are plain byte vectors in memory. The
 * driver creates the device, the device creates named resources, and those write their own later
 * calls to the same log. Text is added only while log.recording is set, but names are handed out
 * and bound state is updated either way. Flags in the failures object make chosen calls fail after
 * they have been logged. The log must outlive the device and its resources, because they hold a
 * reference to it and several write to it when destroyed.
 */
#include "platform/gpu/RecordingGraphicsDevice.h"

#include <algorithm>
#include <charconv>

namespace KAZ::platform {

// Compares the whole line, arguments included: "present()" is found, "present" is not. Use
// starting() to match by the beginning of a call.
bool GraphicsLog::contains(const std::string& call) const {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

size_t GraphicsLog::count(const std::string& call) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// Returns copies in the order the calls were made. rfind with position 0 can match only at the
// start of the line, so it does not scan the rest; an empty prefix returns the whole log.
std::vector<std::string> GraphicsLog::starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

namespace {

std::string text(float value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
std::string text(int64_t value) {
    return std::to_string(value);
}

// Builds "name(a,b)" from parts that are already text. The separator is empty until the first part
// has been added, so there is no leading comma, and with no arguments the result is "name()".
template <typename... Args> std::string call(const char* name, const Args&... args) {
    std::string out = std::string(name) + "(";
    const char* separator = "";
    // With an empty argument pack the fold below expands to nothing and append is never called,
    // which would otherwise raise an unused-variable warning.
    [[maybe_unused]] auto append = [&](const std::string& part) {
        out += separator;
        out += part;
        separator = ",";
    };
    (append(args), ...);
    return out + ")";
}

// Widening to int64_t here picks the integer overload of text(). Calling text() directly with an
// int would be ambiguous between the float and int64_t versions.
std::string n(int64_t value) {
    return text(value);
}
std::string f(float value) {
    return text(value);
}
// Yields four comma-separated numbers, so inside call() a colour reads as four arguments; opaque
// white is "1,1,1,1".
std::string color(const ColorValue& c) {
    return f(c.r) + "," + f(c.g) + "," + f(c.b) + "," + f(c.a);
}
std::string vec3(const float v[3]) {
    return f(v[0]) + "," + f(v[1]) + "," + f(v[2]);
}

// One counter serves all kinds of resource. If it stands at 4, a new vertex buffer is "vb4" and a
// texture created next is "tex5", so the number also shows creation order.
std::string newName(GraphicsLog& log, const char* kind) {
    return kind + std::to_string(log.nextId++);
}

// Pixel memory with a name, used for the back buffer and for texture levels. Unlike the other
// resources it logs no release; a texture reports its own end once for all its levels.
class RecordingSurface final : public GpuSurface, public RecordingName {
public:
    // The byte count is multiplied as int before it is widened, so the sizes must not be negative
    // and the product must fit an int. The vector starts zeroed.
    RecordingSurface(GraphicsLog& log, std::string name, int w, int h, Format fmt)
        : log(log), w(w), h(h), fmt(fmt), data(static_cast<size_t>(w * h * formatBytes(fmt))) {
        recordingName = std::move(name);
    }
    int width() const override { return w; }
    int height() const override { return h; }
    Format format() const override { return fmt; }
    // Hands out the stored bytes themselves, so what a caller writes is still there at the next
    // lock. The pitch has no padding: 4 pixels of A8R8G8B8 give 16.
    LockedRect lock() override {
        if (log.recording)
            log.add(call("lock", recordingName));
        return {data.data(), w * formatBytes(fmt)};
    }
    void unlock() override {
        if (log.recording)
            log.add(call("unlock", recordingName));
    }

    GraphicsLog& log;
    // Not const, because the device's reset() changes the size and format of the back buffer in
    // place.
    int w, h;
    Format fmt;
    std::vector<uint8_t> data;
};

// One implementation for both vertex and index buffers; Base selects the interface, and only the
// name prefix given by the device tells them apart in the log.
template <typename Base> class RecordingBuffer final : public Base, public RecordingName {
public:
    RecordingBuffer(GraphicsLog& log, std::string name, uint32_t bytes) : log(log), data(bytes) {
        recordingName = std::move(name);
    }
    // Writes to the log during destruction, so the log must still exist when the last owner lets
    // go of the buffer.
    ~RecordingBuffer() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    uint32_t size() const override { return static_cast<uint32_t>(data.size()); }
    // The class does not resize the vector after construction, so the pointer stays valid until
    // the buffer is destroyed, even after unlock(). Locks are not counted or paired.
    void* lock() override {
        if (log.recording)
            log.add(call("lock", recordingName));
        return data.data();
    }
    void unlock() override {
        if (log.recording)
            log.add(call("unlock", recordingName));
    }

    GraphicsLog& log;
    std::vector<uint8_t> data;
};

// Keeps its own copy of the element list, so the caller's vector may change or go away after
// creation.
class RecordingDeclaration final : public VertexDeclaration, public RecordingName {
public:
    RecordingDeclaration(GraphicsLog& log, std::string name,
                         std::vector<VertexElementDesc> elements)
        : log(log), list(std::move(elements)) {
        recordingName = std::move(name);
    }
    ~RecordingDeclaration() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    const std::vector<VertexElementDesc>& elements() const override { return list; }

    GraphicsLog& log;
    std::vector<VertexElementDesc> list;
};

// Halves the size once per level, rounding down but never below 1: a size of 5 gives 2 at level 1,
// and a size of 4 gives 4 >> 3 = 0, raised to 1, at level 3.
int levelSize(int size, int level) {
    return std::max(1, size >> level);
}

// Owns one surface per mip level. Level 1 of "tex4" is named "tex4.1", which is how it appears
// when used as a render target or copy source.
class RecordingTexture2D final : public GpuTexture2D, public RecordingName {
public:
    RecordingTexture2D(GraphicsLog& log, std::string name, int w, int h, int levels, Format fmt)
        : log(log), w(w), h(h), fmt(fmt) {
        recordingName = std::move(name);
        // The level count is taken literally. A count of 0 does not mean a full mip chain here; it
        // gives a texture without surfaces, on which each lock fails.
        for (int i = 0; i < levels; ++i)
            surfaces.push_back(
                std::make_unique<RecordingSurface>(log, recordingName + "." + std::to_string(i),
                                                   levelSize(w, i), levelSize(h, i), fmt));
    }
    ~RecordingTexture2D() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    TextureKind kind() const override { return TextureKind::Texture2D; }
    Format format() const override { return fmt; }
    int levelCount() const override { return static_cast<int>(surfaces.size()); }
    int width() const override { return w; }
    int height() const override { return h; }
    // Reads the surface's memory directly instead of calling its lock(), which would add a second
    // line to the log. The call is logged before the level is checked, so a failed lock shows up
    // too.
    LockedRect lockLevel(int level) override {
        if (log.recording)
            log.add(call("lockLevel", recordingName, n(level)));
        GpuSurface* s = surface(level);
        if (!s)
            return {};
        // The cast holds because the constructor puts nothing but RecordingSurface objects into
        // the list.
        auto* r = static_cast<RecordingSurface*>(s);
        return {r->data.data(), r->w * formatBytes(fmt)};
    }
    void unlockLevel(int level) override {
        if (log.recording)
            log.add(call("unlockLevel", recordingName, n(level)));
    }
    // The texture keeps ownership, so the pointer must not be used after the texture is released.
    // An invalid level gives null, and the query itself is not logged.
    GpuSurface* surface(int level) override {
        if (level < 0 || level >= levelCount())
            return nullptr;
        return surfaces[static_cast<size_t>(level)].get();
    }

    GraphicsLog& log;
    int w, h;
    Format fmt;
    std::vector<std::unique_ptr<RecordingSurface>> surfaces;
};

class RecordingCube final : public GpuTextureCube, public RecordingName {
public:
    RecordingCube(GraphicsLog& log, std::string name, int edge, int levels, Format fmt)
        : log(log), edge(edge), levels(levels), fmt(fmt) {
        recordingName = std::move(name);
        // Stores all levels of face 0, then all of face 1, and so on. surface() computes its index
        // from this order, so the two must change together.
        for (int face = 0; face < 6; ++face)
            for (int i = 0; i < levels; ++i)
                surfaces.push_back(std::make_unique<RecordingSurface>(
                    log, recordingName + "." + std::to_string(face) + "." + std::to_string(i),
                    levelSize(edge, i), levelSize(edge, i), fmt));
    }
    ~RecordingCube() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    TextureKind kind() const override { return TextureKind::Cube; }
    Format format() const override { return fmt; }
    int levelCount() const override { return levels; }
    int edgeLength() const override { return edge; }
    // As with 2D textures, the attempt is logged first and an invalid face or level returns a rect
    // with null bits.
    LockedRect lockFace(CubeFace face, int level) override {
        if (log.recording)
            log.add(call("lockFace", recordingName, n(static_cast<int>(face)), n(level)));
        auto* s = static_cast<RecordingSurface*>(surface(face, level));
        if (!s)
            return {};
        return {s->data.data(), s->w * formatBytes(fmt)};
    }
    void unlockFace(CubeFace face, int level) override {
        if (log.recording)
            log.add(call("unlockFace", recordingName, n(static_cast<int>(face)), n(level)));
    }
    GpuSurface* surface(CubeFace face, int level) override {
        // This local hides the helper f() that formats floats, so the helper can't be called by
        // that name inside this method.
        int f = static_cast<int>(face);
        if (f < 0 || f >= 6 || level < 0 || level >= levels)
            return nullptr;
        // With 3 levels, face 2 at level 1 is entry 2 * 3 + 1 = 7.
        return surfaces[static_cast<size_t>(f * levels + level)].get();
    }

    GraphicsLog& log;
    int edge, levels;
    Format fmt;
    std::vector<std::unique_ptr<RecordingSurface>> surfaces;
};

// Has no surfaces: each level is a single block of bytes holding its depth slices one after
// another.
class RecordingVolume final : public GpuTexture3D, public RecordingName {
public:
    RecordingVolume(GraphicsLog& log, std::string name, int w, int h, int d, int levels, Format fmt)
        : log(log), w(w), h(h), d(d), fmt(fmt) {
        recordingName = std::move(name);
        // Depth shrinks along with width and height. A 4x4x4 texture with 4 bytes per pixel has
        // 256 bytes at level 0 and 2 * 2 * 2 * 4 = 32 at level 1.
        for (int i = 0; i < levels; ++i)
            data.emplace_back(static_cast<size_t>(levelSize(w, i) * levelSize(h, i) *
                                                  levelSize(d, i) * formatBytes(fmt)));
    }
    ~RecordingVolume() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    TextureKind kind() const override { return TextureKind::Volume; }
    Format format() const override { return fmt; }
    int levelCount() const override { return static_cast<int>(data.size()); }
    int width() const override { return w; }
    int height() const override { return h; }
    int depth() const override { return d; }
    LockedBox lockLevel(int level) override {
        if (log.recording)
            log.add(call("lockLevel", recordingName, n(level)));
        if (level < 0 || level >= levelCount())
            return {};
        // For 4x4x4 at 4 bytes per pixel, level 0 has a row pitch of 16 and a slice pitch of 16 *
        // 4 = 64.
        int row = levelSize(w, level) * formatBytes(fmt);
        return {data[static_cast<size_t>(level)].data(), row, row * levelSize(h, level)};
    }
    void unlockLevel(int level) override {
        if (log.recording)
            log.add(call("unlockLevel", recordingName, n(level)));
    }

    GraphicsLog& log;
    int w, h, d;
    Format fmt;
    std::vector<std::vector<uint8_t>> data;
};

// Keeps a copy of the shader code and uses positions in its constant list as handles. Values
// passed to the setters are only logged, not stored, so they cannot be read back from the shader.
class RecordingShader final : public GpuShader, public RecordingName {
public:
    RecordingShader(GraphicsLog& log, std::string name, const ShaderCode& source)
        : log(log), source(source) {
        recordingName = std::move(name);
    }
    ~RecordingShader() override {
        if (log.recording)
            log.add(call("release", recordingName));
    }
    const ShaderCode& code() const override { return source; }
    // Linear search; if a name occurs twice, the first entry wins. The -1 for an unknown name may
    // be passed on to the setters, which log it without failing.
    int findConstant(const std::string& name) const override {
        for (size_t i = 0; i < source.constants.size(); ++i)
            if (source.constants[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
    // Turns a handle back into a name for the log. A handle out of range is written as a number
    // instead, so setting a constant that was not found shows up as "#-1".
    std::string constant(int handle) const {
        if (handle < 0 || handle >= static_cast<int>(source.constants.size())) {
            std::string out = "#";
            out += std::to_string(handle);
            return out;
        }
        return source.constants[static_cast<size_t>(handle)].name;
    }
    void setBool(int handle, bool value) override {
        if (log.recording)
            log.add(call("setBool", recordingName, constant(handle), n(value ? 1 : 0)));
    }
    void setInt(int handle, int32_t value) override {
        if (log.recording)
            log.add(call("setInt", recordingName, constant(handle), n(value)));
    }
    void setFloat(int handle, float value) override {
        if (log.recording)
            log.add(call("setFloat", recordingName, constant(handle), f(value)));
    }
    void setVector(int handle, const float v[4]) override {
        if (log.recording)
            log.add(call("setVector", recordingName, constant(handle), f(v[0]), f(v[1]), f(v[2]),
                         f(v[3])));
    }
    // Leaves early when not recording, which skips formatting sixteen floats whose text would be
    // thrown away.
    void setMatrix(int handle, const float m[16]) override {
        if (!log.recording)
            return;
        // The sixteen numbers are joined beforehand and passed as one part; in the log they look
        // like sixteen separate arguments, in the order of the array.
        std::string values;
        for (int i = 0; i < 16; ++i) {
            if (i)
                values += ',';
            values += f(m[i]);
        }
        if (log.recording)
            log.add(call("setMatrix", recordingName, constant(handle), values));
    }
    // Gives -1 for an invalid handle; otherwise returns what the shader code states for that
    // constant, without checking that it is a sampler.
    int samplerIndex(int handle) const override {
        if (handle < 0 || handle >= static_cast<int>(source.constants.size()))
            return -1;
        return source.constants[static_cast<size_t>(handle)].samplerIndex;
    }

    GraphicsLog& log;
    ShaderCode source;
};

// Buffer usage is logged as a word, while the texture overload below logs the enumeration's
// number, so a dynamic texture shows as 1.
const char* usageText(BufferUsage usage) {
    return usage == BufferUsage::Dynamic ? "dynamic" : "static";
}
std::string usageText(TextureUsage usage) {
    return n(static_cast<int>(usage));
}

} // namespace

RecordingGraphicsDevice::RecordingGraphicsDevice(GraphicsLog& log,
                                                 const RecordingFailures& failures,
                                                 const PresentParameters& parameters)
    : log(log), failures(failures), parameters(parameters) {
    // The back buffer has a fixed name and takes no number from the shared counter. It must exist
    // before resetState(), which makes it the render target.
    back = std::make_unique<RecordingSurface>(log, "backbuffer", parameters.backBufferWidth,
                                              parameters.backBufferHeight,
                                              parameters.backBufferFormat);
    resetState();
}

// Shared by the constructor and reset(). It reads the parameters and the back buffer, so both must
// be up to date first, and it adds nothing to the log.
void RecordingGraphicsDevice::resetState() {
    // The original API's defaults, so tests can read them back; a reset returns to them and
    // unbinds everything, as the real device does.
    defaultRenderStates(states, parameters.depthStencil != DepthStencilFormat::None);
    target = back.get();
    vertexShader = pixelShader = nullptr;
    enabledLights.clear();
    lights.clear();
    material = MaterialDesc{};
    scissor = Rect{};
    indices = nullptr;
    declaration = nullptr;
}

bool RecordingGraphicsDevice::reset(const PresentParameters& p) {
    if (log.recording)
        log.add(call("reset", n(p.backBufferWidth), n(p.backBufferHeight),
                     n(static_cast<int>(p.backBufferFormat)), n(p.multisampleType), n(p.window),
                     n(p.windowed ? 1 : 0), n(static_cast<int>(p.depthStencil)), n(p.refreshRate)));
    // Failing here leaves the old parameters, back buffer and bound state untouched, though the
    // attempt is already in the log.
    if (failures.reset)
        return false;
    parameters = p;
    // The surface object is changed rather than replaced, so pointers obtained from backBuffer()
    // stay valid across a reset. Its memory may move, so pointers from an earlier lock() do not.
    auto* b = static_cast<RecordingSurface*>(back.get());
    b->w = p.backBufferWidth;
    b->h = p.backBufferHeight;
    b->fmt = p.backBufferFormat;
    b->data.assign(static_cast<size_t>(b->w * b->h * formatBytes(b->fmt)), 0);
    // Has to follow the parameter update, because the default for ZEnable depends on the new
    // depth-stencil format.
    resetState();
    return true;
}

void RecordingGraphicsDevice::beginScene() {
    if (log.recording)
        log.add("beginScene()");
}
void RecordingGraphicsDevice::endScene() {
    if (log.recording)
        log.add("endScene()");
}

// Only logs; the bytes of the render target keep their contents.
void RecordingGraphicsDevice::clear(uint32_t flags, uint32_t color, float depth, uint32_t stencil) {
    if (log.recording)
        log.add(call("clear", n(flags), n(color), f(depth), n(stencil)));
}

void RecordingGraphicsDevice::present() {
    if (log.recording)
        log.add("present()");
}

// The call is logged even though it changes nothing, so fetching the back buffer adds a line to
// the sequence. The device keeps ownership.
GpuSurface* RecordingGraphicsDevice::backBuffer() {
    if (log.recording)
        log.add("backBuffer()");
    return back.get();
}

// Null is refused and the previous target stays; it does not switch back to the back buffer.
bool RecordingGraphicsDevice::setRenderTarget(GpuSurface* surface) {
    if (log.recording)
        log.add(call("setRenderTarget", nameOf(surface)));
    if (!surface)
        return false;
    target = surface;
    return true;
}

// Copies no pixels and does not compare sizes or formats. The result says only whether both
// surfaces were given.
bool RecordingGraphicsDevice::stretchRect(GpuSurface* source, GpuSurface* destination,
                                          bool linear) {
    if (log.recording)
        log.add(call("stretchRect", nameOf(source), nameOf(destination), n(linear ? 1 : 0)));
    return source && destination;
}

// Returns zeros, not the surface's stored bytes, at 4 bytes per pixel whatever its format: a 2x2
// R5G6B5 surface gives 16 bytes.
std::vector<uint8_t> RecordingGraphicsDevice::readPixels(GpuSurface* surface) {
    if (log.recording)
        log.add(call("readPixels", nameOf(surface)));
    if (!surface)
        return {};
    return std::vector<uint8_t>(static_cast<size_t>(surface->width() * surface->height() * 4));
}

// No timing is offered here, so callers must cope with a null query.
std::unique_ptr<GpuTimerQuery> RecordingGraphicsDevice::createTimerQuery() {
    if (log.recording)
        log.add(call("createTimerQuery"));
    return nullptr;
}

// Queues a result for finishReadPixels(). A null surface queues an empty one, so starts and
// finishes stay paired one to one.
void RecordingGraphicsDevice::startReadPixels(GpuSurface* surface) {
    if (log.recording)
        log.add(call("startReadPixels", nameOf(surface)));
    pendingReads.push_back(surface ? std::vector<uint8_t>(static_cast<size_t>(
                                         surface->width() * surface->height() * 4))
                                   : std::vector<uint8_t>());
}

// Hands results back in the order the reads were started. An empty vector means either that
// nothing was pending or that the read was started with a null surface.
std::vector<uint8_t> RecordingGraphicsDevice::finishReadPixels() {
    if (log.recording)
        log.add(call("finishReadPixels"));
    if (pendingReads.empty())
        return {};
    std::vector<uint8_t> pixels = std::move(pendingReads.front());
    pendingReads.pop_front();
    return pixels;
}

std::unique_ptr<GpuVertexBuffer> RecordingGraphicsDevice::createVertexBuffer(uint32_t bytes,
                                                                             BufferUsage usage) {
    // The name is taken outside the recording check, so pausing the log does not shift the numbers
    // of later resources. It is logged as the last argument, which links this line to later calls
    // on the buffer.
    std::string name = newName(log, "vb");
    if (log.recording)
        log.add(call("createVertexBuffer", n(bytes), usageText(usage), name));
    return std::make_unique<RecordingBuffer<GpuVertexBuffer>>(log, name, bytes);
}

std::unique_ptr<GpuIndexBuffer> RecordingGraphicsDevice::createIndexBuffer(uint32_t bytes,
                                                                           BufferUsage usage) {
    std::string name = newName(log, "ib");
    if (log.recording)
        log.add(call("createIndexBuffer", n(bytes), usageText(usage), name));
    return std::make_unique<RecordingBuffer<GpuIndexBuffer>>(log, name, bytes);
}

std::unique_ptr<VertexDeclaration>
RecordingGraphicsDevice::createVertexDeclaration(const std::vector<VertexElementDesc>& elements) {
    // Each element becomes "{stream,offset,type,usage,usageIndex}" with no separator between
    // elements. A default element, a Float3 position at offset 0, reads "{0,0,2,0,0}".
    std::string list;
    for (const VertexElementDesc& e : elements) {
        list += '{';
        list += n(e.stream);
        for (int64_t value :
             {int64_t(e.offset), int64_t(e.type), int64_t(e.usage), int64_t(e.usageIndex)}) {
            list += ',';
            list += n(value);
        }
        list += '}';
    }
    // The failed call is logged with "null" in place of a name and uses up no number, so the next
    // resource gets the number this one would have had.
    if (failures.vertexDeclaration) {
        if (log.recording)
            log.add(call("createVertexDeclaration", list, "null"));
        return nullptr;
    }
    std::string name = newName(log, "decl");
    if (log.recording)
        log.add(call("createVertexDeclaration", list, name));
    return std::make_unique<RecordingDeclaration>(log, name, elements);
}

// Usage goes into the log but has no effect on the texture: a static one can be locked just like a
// dynamic one.
std::unique_ptr<GpuTexture2D> RecordingGraphicsDevice::createTexture(int width, int height,
                                                                     int levels, TextureUsage usage,
                                                                     Format format) {
    std::string name = newName(log, "tex");
    if (log.recording)
        log.add(call("createTexture", n(width), n(height), n(levels), usageText(usage),
                     n(static_cast<int>(format)), name));
    return std::make_unique<RecordingTexture2D>(log, name, width, height, levels, format);
}

std::unique_ptr<GpuTextureCube> RecordingGraphicsDevice::createCubeTexture(int edgeLength,
                                                                           int levels,
                                                                           TextureUsage usage,
                                                                           Format format) {
    std::string name = newName(log, "cube");
    if (log.recording)
        log.add(call("createCubeTexture", n(edgeLength), n(levels), usageText(usage),
                     n(static_cast<int>(format)), name));
    return std::make_unique<RecordingCube>(log, name, edgeLength, levels, format);
}

// All three dimensions must be positive and small enough for the level size, which is multiplied
// as int.
std::unique_ptr<GpuTexture3D> RecordingGraphicsDevice::createVolumeTexture(int width, int height,
                                                                           int depth, int levels,
                                                                           TextureUsage usage,
                                                                           Format format) {
    std::string name = newName(log, "vol");
    if (log.recording)
        log.add(call("createVolumeTexture", n(width), n(height), n(depth), n(levels),
                     usageText(usage), n(static_cast<int>(format)), name));
    return std::make_unique<RecordingVolume>(log, name, width, height, depth, levels, format);
}

// The code is neither compiled nor checked, so creation does not fail on bad source. The log shows
// only the new name, not the source text.
std::unique_ptr<GpuShader> RecordingGraphicsDevice::createVertexShader(const ShaderCode& code) {
    std::string name = newName(log, "vs");
    if (log.recording)
        log.add(call("createVertexShader", name));
    return std::make_unique<RecordingShader>(log, name, code);
}

std::unique_ptr<GpuShader> RecordingGraphicsDevice::createPixelShader(const ShaderCode& code) {
    std::string name = newName(log, "ps");
    if (log.recording)
        log.add(call("createPixelShader", name));
    return std::make_unique<RecordingShader>(log, name, code);
}

void RecordingGraphicsDevice::setVertexShader(GpuShader* shader) {
    if (log.recording)
        log.add(call("setVertexShader", nameOf(shader)));
    // Kept as a plain pointer without ownership; the caller must keep the shader alive while it is
    // bound. Null unbinds it.
    vertexShader = shader;
}

void RecordingGraphicsDevice::setPixelShader(GpuShader* shader) {
    if (log.recording)
        log.add(call("setPixelShader", nameOf(shader)));
    pixelShader = shader;
}

// The matrix is logged but not stored, so with recording off there is nothing to do. For a texture
// transform the logged number is 3 plus the stage.
void RecordingGraphicsDevice::setTransform(TransformType type, const float m[16]) {
    if (!log.recording)
        return;
    std::string values;
    for (int i = 0; i < 16; ++i) {
        if (i)
            values += ',';
        values += f(m[i]);
    }
    if (log.recording)
        log.add(call("setTransform", n(static_cast<int>(type)), values));
}

void RecordingGraphicsDevice::setRenderState(RenderState state, uint32_t value) {
    if (log.recording)
        log.add(call("setRenderState", n(static_cast<int>(state)), n(value)));
    // The call is logged even if the value is then dropped. CullMode accepts 0 to 2, so writing 3
    // leaves the old value in place, while a count of 0 lets any value through.
    const uint32_t count = renderStateValueCount(state);
    if (static_cast<uint32_t>(state) < RenderStateCount && (count == 0 || value < count))
        states[static_cast<size_t>(state)] = value;
}

// Returns the value in effect, which after a dropped write is the earlier one. An index beyond the
// table gives 0, and the read is not logged.
uint32_t RecordingGraphicsDevice::renderState(RenderState state) const {
    return static_cast<uint32_t>(state) < RenderStateCount ? states[static_cast<size_t>(state)] : 0;
}

// Sampler and stage states and bound textures are logged only. The device keeps no copy and checks
// no index, so tests must look at the log for them.
void RecordingGraphicsDevice::setSamplerState(int sampler, SamplerState state, uint32_t value) {
    if (log.recording)
        log.add(call("setSamplerState", n(sampler), n(static_cast<int>(state)), n(value)));
}

void RecordingGraphicsDevice::setTextureStageState(int stage, StageState state, uint32_t value) {
    if (log.recording)
        log.add(call("setTextureStageState", n(stage), n(static_cast<int>(state)), n(value)));
}

void RecordingGraphicsDevice::setTexture(int sampler, GpuTexture* texture) {
    if (log.recording)
        log.add(call("setTexture", n(sampler), nameOf(texture)));
}

void RecordingGraphicsDevice::setMaterial(const MaterialDesc& m) {
    // Writes 17 numbers: four colours of four components each, then the power.
    if (log.recording)
        log.add(call("setMaterial", color(m.diffuse), color(m.ambient), color(m.specular),
                     color(m.emissive), f(m.power)));
    material = m;
}

// Replaces whatever was stored under this index but does not switch the light on; that is tracked
// separately by lightEnable().
void RecordingGraphicsDevice::setLight(int index, const LightDesc& l) {
    if (log.recording)
        log.add(call("setLight", n(index), n(static_cast<int>(l.type)), color(l.diffuse),
                     color(l.specular), color(l.ambient), vec3(l.position), vec3(l.direction),
                     f(l.range), f(l.falloff), f(l.attenuation0), f(l.attenuation1),
                     f(l.attenuation2), f(l.theta), f(l.phi)));
    lights[index] = l;
}

// Records the flag even for an index that was never given to setLight().
void RecordingGraphicsDevice::lightEnable(int index, bool enable) {
    if (log.recording)
        log.add(call("lightEnable", n(index), n(enable ? 1 : 0)));
    enabledLights[index] = enable;
}

void RecordingGraphicsDevice::setScissorRect(const Rect& r) {
    if (log.recording)
        log.add(call("setScissorRect", n(r.left), n(r.top), n(r.right), n(r.bottom)));
    // Stored as given, without clamping to the render target or checking that right exceeds left.
    scissor = r;
}

// Succeeds for any input and remembers nothing, so the draw calls cannot notice a missing vertex
// stream.
bool RecordingGraphicsDevice::setStreamSource(int stream, GpuVertexBuffer* buffer, uint32_t offset,
                                              uint32_t stride) {
    if (log.recording)
        log.add(call("setStreamSource", n(stream), nameOf(buffer), n(offset), n(stride)));
    return true;
}

bool RecordingGraphicsDevice::setIndices(GpuIndexBuffer* buffer) {
    if (log.recording)
        log.add(call("setIndices", nameOf(buffer)));
    // On failure the previously bound buffer stays. Null is accepted as unbinding, after which
    // indexed draws return false.
    if (failures.setIndices)
        return false;
    indices = buffer;
    return true;
}

bool RecordingGraphicsDevice::setVertexDeclaration(VertexDeclaration* d) {
    if (log.recording)
        log.add(call("setVertexDeclaration", nameOf(d)));
    // As in setIndices(), failure keeps the earlier declaration bound.
    if (failures.setVertexDeclaration)
        return false;
    declaration = d;
    return true;
}

// The result depends on the failure flag alone; a missing shader or declaration, or a count of 0,
// does not make it false.
bool RecordingGraphicsDevice::drawPrimitive(PrimitiveType type, uint32_t startVertex,
                                            uint32_t primitiveCount) {
    if (log.recording)
        log.add(
            call("drawPrimitive", n(static_cast<int>(type)), n(startVertex), n(primitiveCount)));
    return !failures.draw;
}

// Index and vertex ranges are logged but not compared with the buffer's size. Since a reset
// unbinds the index buffer, draws fail afterwards until setIndices() is called again.
bool RecordingGraphicsDevice::drawIndexedPrimitive(PrimitiveType type, int32_t baseVertex,
                                                   uint32_t minIndex, uint32_t vertexCount,
                                                   uint32_t startIndex, uint32_t primitiveCount) {
    if (log.recording)
        log.add(call("drawIndexedPrimitive", n(static_cast<int>(type)), n(baseVertex), n(minIndex),
                     n(vertexCount), n(startIndex), n(primitiveCount)));
    // Like the real device, an indexed draw needs an index buffer.
    return !failures.draw && indices;
}

ShaderModel RecordingGraphicsDriver::shaderModel() {
    if (log.recording)
        log.add("shaderModel()");
    return model;
}

bool RecordingGraphicsDriver::checkMultisample(Format backBufferFormat, bool windowed, int type) {
    if (log.recording)
        log.add(call("checkMultisample", n(static_cast<int>(backBufferFormat)), n(windowed ? 1 : 0),
                     n(type)));
    // Format and window mode do not affect the answer. Type 0 is looked up like the others, so it
    // counts as supported only if it is in the list.
    const auto& types = failures.supportedMultisampleTypes;
    return std::find(types.begin(), types.end(), type) != types.end();
}

std::unique_ptr<GraphicsDevice> RecordingGraphicsDriver::createDevice(const PresentParameters& p,
                                                                      VertexProcessing processing) {
    bool hardware = processing == VertexProcessing::Hardware;
    if (log.recording)
        log.add(call("createDevice", n(p.backBufferWidth), n(p.backBufferHeight),
                     n(static_cast<int>(p.backBufferFormat)), n(p.multisampleType), n(p.window),
                     n(p.windowed ? 1 : 0), n(static_cast<int>(p.depthStencil)), n(p.refreshRate),
                     hardware ? "hardware" : "software"));
    // Each processing mode has its own flag, so hardware creation can fail while a second attempt
    // with software succeeds. Both attempts appear in the log.
    if (hardware ? failures.hardwareDevice : failures.softwareDevice)
        return nullptr;
    return std::make_unique<RecordingGraphicsDevice>(log, failures, p);
}

} // namespace KAZ::platform
