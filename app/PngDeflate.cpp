#include "app/PngDeflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace KAZ {

namespace {

// Bytes are compared and bits written through 32- and 64-bit words, lowest byte first.
static_assert(std::endian::native == std::endian::little);

constexpr int kLiteralLengthSymbols = 286;
constexpr int kEndOfBlock = 256;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr size_t kMinRepeat = 3;
constexpr size_t kMaxRepeat = 258;

// A repeat's length as deflate codes it: its symbol (257 ... 285) and extra bits.
struct LengthCode {
    uint16_t symbol = 0;
    uint8_t extraBits = 0;
    uint16_t extra = 0;
};

const std::array<LengthCode, kMaxRepeat + 1>& lengthCodes() {
    static const std::array<LengthCode, kMaxRepeat + 1> table = [] {
        constexpr uint16_t base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
        constexpr uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        std::array<LengthCode, kMaxRepeat + 1> codes{};
        for (size_t length = kMinRepeat; length <= kMaxRepeat; ++length) {
            // 258 has a symbol of its own (285), not 284 with all extra bits set.
            int c = length == kMaxRepeat ? 28 : 27;
            while (base[c] > length)
                --c;
            codes[length] = {uint16_t(257 + c), extra[c], uint16_t(length - base[c])};
        }
        return codes;
    }();
    return table;
}

// Code lengths (at most `maxBits`) of a Huffman code for the frequencies of `n` symbols; unused
// symbols get 0. The code is always complete with at least two codes (a symbol used alone is
// paired with an unused one), as every inflater accepts.
void huffmanLengths(const uint32_t* frequencies, int n, int maxBits, uint8_t* lengths) {
    std::vector<int> used;
    for (int s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (frequencies[s])
            used.push_back(s);
    }
    if (used.size() < 2) {
        const int only = used.empty() ? 0 : used.front();
        lengths[only] = 1;
        lengths[only == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(used.begin(), used.end(), [&](int a, int b) {
        return frequencies[a] != frequencies[b] ? frequencies[a] < frequencies[b] : a < b;
    });
    // Huffman's merging with two queues: the leaves in increasing weight, and the merged nodes,
    // which are made in increasing weight too.
    struct Node {
        uint64_t weight;
        int left, right;
    };
    const size_t leaves = used.size();
    std::vector<Node> nodes;
    nodes.reserve(2 * leaves - 1);
    for (const int s : used)
        nodes.push_back({frequencies[s], -1, -1});
    size_t nextLeaf = 0;
    size_t nextMerged = leaves;
    auto lightest = [&] {
        if (nextLeaf < leaves &&
            (nextMerged >= nodes.size() || nodes[nextLeaf].weight <= nodes[nextMerged].weight))
            return int(nextLeaf++);
        return int(nextMerged++);
    };
    while (nodes.size() < 2 * leaves - 1) {
        const int a = lightest();
        const int b = lightest();
        nodes.push_back({nodes[a].weight + nodes[b].weight, a, b});
    }
    std::vector<int> depth(nodes.size(), 0);
    for (size_t i = nodes.size(); i-- > leaves;) {
        depth[size_t(nodes[i].left)] = depth[i] + 1;
        depth[size_t(nodes[i].right)] = depth[i] + 1;
    }
    // Codes deeper than allowed are lifted to the longest length, and the code made complete
    // again by moving codes one level down, one at a time from the deepest level that has one
    // (each move frees one slot of the longest length).
    std::array<uint32_t, 64> perLength{};
    for (size_t i = 0; i < leaves; ++i)
        ++perLength[size_t(std::min(depth[i], maxBits))];
    uint64_t slots = 0;
    for (int length = 1; length <= maxBits; ++length)
        slots += uint64_t(perLength[size_t(length)]) << (maxBits - length);
    while (slots > (uint64_t(1) << maxBits)) {
        --perLength[size_t(maxBits)];
        for (int length = maxBits - 1; length > 0; --length) {
            if (perLength[size_t(length)]) {
                --perLength[size_t(length)];
                perLength[size_t(length) + 1] += 2;
                break;
            }
        }
        --slots;
    }
    // The most frequent symbols take the shortest codes.
    size_t next = leaves;
    for (int length = 1; length <= maxBits; ++length)
        for (uint32_t c = 0; c < perLength[size_t(length)]; ++c)
            lengths[used[--next]] = uint8_t(length);
}

// Canonical codes for the lengths, bit-reversed: deflate sends a code's first bit first.
void huffmanCodes(const uint8_t* lengths, int n, uint16_t* codes) {
    std::array<uint16_t, kMaxCodeBits + 1> count{};
    std::array<uint16_t, kMaxCodeBits + 1> next{};
    for (int s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    uint16_t code = 0;
    for (size_t length = 1; length <= kMaxCodeBits; ++length) {
        code = uint16_t((code + count[length - 1]) << 1);
        next[length] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int length = lengths[s];
        codes[s] = 0;
        if (!length)
            continue;
        const uint16_t c = next[size_t(length)]++;
        for (int bit = 0; bit < length; ++bit)
            codes[s] = uint16_t(codes[s] << 1 | (c >> bit & 1));
    }
}

// Bits into bytes, first bit lowest. The buffer has room for 8 bytes past any bit written.
class BitWriter {
public:
    explicit BitWriter(uint8_t* at) : at_(at) {}
    // Up to 57 bits at a time.
    void put(uint64_t value, int count) {
        bits_ |= value << count_;
        count_ += count;
        std::memcpy(at_, &bits_, 8);
        at_ += count_ >> 3;
        bits_ >>= count_ & ~7;
        count_ &= 7;
    }
    // Fills the last byte with zero bits; where the next byte goes.
    uint8_t* finish() { return count_ ? at_ + 1 : at_; }

private:
    uint8_t* at_;
    uint64_t bits_ = 0;
    int count_ = 0;
};

// How many of the `limit` bytes from `at` repeat the bytes `distance` before each, eight at a
// time: the first differing byte is the lowest set byte of the difference.
size_t repeatLength(const uint8_t* at, size_t limit, size_t distance) {
    size_t length = 0;
    for (; length + 8 <= limit; length += 8) {
        uint64_t here, back;
        std::memcpy(&here, at + length, 8);
        std::memcpy(&back, at + length - distance, 8);
        if (const uint64_t differ = here ^ back)
            return length + (size_t(__builtin_ctzll(differ)) >> 3);
    }
    while (length < limit && at[length] == at[length - distance])
        ++length;
    return length;
}

} // namespace

std::span<const uint8_t> PngDeflate::compress(const uint8_t* data, size_t size,
                                              uint32_t pixelBytes) {
    const auto& lengths = lengthCodes();
    const size_t distance = std::clamp<uint32_t>(pixelBytes, 1, 4);

    // The tokens and how often each symbol occurs.
    std::array<uint32_t, kLiteralLengthSymbols> frequencies{};
    if (tokens_.size() < size)
        tokens_.resize(size);
    uint16_t* token = tokens_.data();
    size_t i = 0;
    for (; i < size && i < distance; ++i) {
        *token++ = data[i];
        ++frequencies[data[i]];
    }
    const size_t quickEnd = size >= 8 ? size - 8 : 0;
    while (i < size) {
        // Most bytes start no repeat: three bytes against the three one pixel back tell.
        if (i < quickEnd) {
            uint32_t here, back;
            std::memcpy(&here, data + i, 4);
            std::memcpy(&back, data + i - distance, 4);
            if ((here ^ back) & 0xFFFFFFu) {
                *token++ = data[i];
                ++frequencies[data[i]];
                ++i;
                continue;
            }
        }
        const size_t length = repeatLength(data + i, std::min(kMaxRepeat, size - i), distance);
        if (length >= kMinRepeat) {
            *token++ = uint16_t(256 + length);
            ++frequencies[lengths[length].symbol];
            i += length;
        } else {
            *token++ = data[i];
            ++frequencies[data[i]];
            ++i;
        }
    }
    const uint16_t* const tokensEnd = token;
    frequencies[kEndOfBlock] = 1;

    // The codes: literals and lengths, and the one distance (with a second, unused one, so
    // that the distance code is complete).
    std::array<uint8_t, kLiteralLengthSymbols> literalBits{};
    huffmanLengths(frequencies.data(), kLiteralLengthSymbols, kMaxCodeBits, literalBits.data());
    std::array<uint8_t, 30> distanceBits{};
    const size_t distanceSymbol = distance - 1;
    distanceBits[distanceSymbol] = 1;
    distanceBits[distanceSymbol == 0 ? 1 : 0] = 1;
    int literalCount = kLiteralLengthSymbols;
    while (literalCount > 257 && !literalBits[size_t(literalCount) - 1])
        --literalCount;
    int distanceCount = 30;
    while (distanceCount > 1 && !distanceBits[size_t(distanceCount) - 1])
        --distanceCount;

    // The code lengths of both, as one sequence run-length coded by symbols 16 (repeat the
    // last length 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros); each entry is a symbol
    // and its extra bits' value above it.
    std::vector<uint8_t> all(literalBits.begin(), literalBits.begin() + literalCount);
    all.insert(all.end(), distanceBits.begin(), distanceBits.begin() + distanceCount);
    std::vector<std::pair<uint8_t, uint8_t>> lengthTokens;
    std::array<uint32_t, 19> lengthFrequencies{};
    for (size_t k = 0; k < all.size();) {
        const uint8_t value = all[k];
        size_t run = 1;
        while (k + run < all.size() && all[k + run] == value)
            ++run;
        if (value == 0 && run >= 3) {
            const size_t zeros = std::min<size_t>(run, 138);
            if (zeros >= 11)
                lengthTokens.emplace_back(18, uint8_t(zeros - 11));
            else
                lengthTokens.emplace_back(17, uint8_t(zeros - 3));
            k += zeros;
        } else {
            lengthTokens.emplace_back(value, 0);
            ++k;
            for (size_t left = run - 1; value != 0 && left >= 3;) {
                const size_t repeats = std::min<size_t>(left, 6);
                lengthTokens.emplace_back(16, uint8_t(repeats - 3));
                left -= repeats;
                k += repeats;
            }
        }
    }
    for (const auto& [symbol, extra] : lengthTokens)
        ++lengthFrequencies[symbol];
    std::array<uint8_t, 19> lengthBits{};
    huffmanLengths(lengthFrequencies.data(), 19, kMaxCodeLengthBits, lengthBits.data());
    constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};
    int lengthCount = 19;
    while (lengthCount > 4 && !lengthBits[kLengthOrder[lengthCount - 1]])
        --lengthCount;

    std::array<uint16_t, kLiteralLengthSymbols> literalCodes{};
    std::array<uint16_t, 30> distanceCodes{};
    std::array<uint16_t, 19> lengthCodesOfLengths{};
    huffmanCodes(literalBits.data(), kLiteralLengthSymbols, literalCodes.data());
    huffmanCodes(distanceBits.data(), 30, distanceCodes.data());
    huffmanCodes(lengthBits.data(), 19, lengthCodesOfLengths.data());

    // At most 15 bits a byte (a literal; a repeat takes at most 21 bits for 3 bytes or more),
    // the code lengths' few hundred bytes, the zlib wrapper and the writer's 8 bytes of slack.
    const size_t bound = size + size / 8 * 7 + 7 + 1024;
    if (stream_.size() < bound)
        stream_.resize(bound);
    // zlib header: deflate with a 32 KB window, fastest compression, no dictionary.
    stream_[0] = 0x78;
    stream_[1] = 0x01;
    BitWriter bits(stream_.data() + 2);
    bits.put(1, 1); // the last block
    bits.put(2, 2); // dynamic Huffman codes
    bits.put(uint64_t(literalCount - 257), 5);
    bits.put(uint64_t(distanceCount - 1), 5);
    bits.put(uint64_t(lengthCount - 4), 4);
    for (int k = 0; k < lengthCount; ++k)
        bits.put(lengthBits[kLengthOrder[k]], 3);
    for (const auto& [symbol, extra] : lengthTokens) {
        bits.put(lengthCodesOfLengths[symbol], lengthBits[symbol]);
        if (symbol >= 16)
            bits.put(extra, symbol == 16 ? 2 : symbol == 17 ? 3 : 7);
    }
    // A repeat is its length symbol, the extra bits and the distance, written at once.
    const uint64_t distanceCode = distanceCodes[distanceSymbol];
    const int distanceLength = distanceBits[distanceSymbol];
    for (const uint16_t* t = tokens_.data(); t != tokensEnd; ++t) {
        if (*t < 256) {
            bits.put(literalCodes[*t], literalBits[*t]);
            continue;
        }
        const LengthCode& code = lengths[*t - 256u];
        const int symbolLength = literalBits[code.symbol];
        bits.put(literalCodes[code.symbol] | uint64_t(code.extra) << symbolLength |
                     distanceCode << (symbolLength + code.extraBits),
                 symbolLength + code.extraBits + distanceLength);
    }
    bits.put(literalCodes[kEndOfBlock], literalBits[kEndOfBlock]);
    uint8_t* end = bits.finish();
    const uint32_t adler = libdeflate_adler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8)
        *end++ = uint8_t(adler >> shift);
    return {stream_.data(), size_t(end - stream_.data())};
}

} // namespace KAZ
