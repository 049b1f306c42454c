/*
 * Turns grid results, adapter surveys and failures into one flat byte message and back. An encoder
 * writes a kind byte and then its fields through Writer, which fills in the header last; a decoder
 * checks header and kind in open_answer, reads the fields through Reader and accepts the result
 * only if the body was used up exactly. Nothing in the body names its fields, so an encoder and
 * its decoder must keep the same order and widths. Reader remembers a failed read, which lets the
 * decoders read straight on and test once at the end.
 */
#include "gpu/helper/answer.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

namespace vindrel {
namespace {

// Both sides copy numbers with memcpy and swap no bytes, so a big-endian host would not produce
// the little-endian header.
static_assert(std::endian::native == std::endian::little, "the answer carries numbers as the host holds them");

// The mark an answer starts with; a helper of another build or stray output does not start so.
constexpr std::array<std::byte, 4> answer_mark{std::byte{'V'}, std::byte{'G'}, std::byte{'A'}, std::byte{'1'}};

// Stored as the first byte of each body, so the values are part of the format and must agree on
// both sides.
enum class AnswerKind : std::uint8_t { Grid = 1, Survey = 2, Failure = 3 };

// Most texts, adapters and causes an answer may list; far above what any host reports.
constexpr std::uint32_t max_listed = 4096;
constexpr std::uint32_t max_text = 65536;

class Writer {
public:
    // Reserves the header's bytes up front; its length field is known only when finish runs.
    Writer() { bytes_.resize(answer_header_bytes); }

    template <typename Number>
    void number(Number value)
    {
        // Copies the object's own bytes, so the argument's type fixes the width in the message.
        // Callers cast sizes to 32 bits and flags to 8 for that reason.
        append(&value, sizeof value);
    }

    void text(std::string_view value)
    {
        // Length first, then the bytes without a terminator: "abc" takes 4 + 3 = 7 bytes.
        number(static_cast<std::uint32_t>(value.size()));
        append(value.data(), value.size());
    }

    void floats(std::span<const float> values) { append(values.data(), values.size_bytes()); }

    // The message with its header: the mark and the body's length.
    std::vector<std::byte> finish()
    {
        std::memcpy(bytes_.data(), answer_mark.data(), answer_mark.size());
        // The reserved header bytes are taken off again: 20 bytes in all give a body length of 12.
        const auto body = static_cast<std::uint32_t>(bytes_.size() - answer_header_bytes);
        std::memcpy(bytes_.data() + answer_mark.size(), &body, sizeof body);
        return std::move(bytes_);
    }

private:
    void append(const void* raw, std::size_t size)
    {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + size);
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // size 0.
        if (size > 0) {
            std::memcpy(bytes_.data() + at, raw, size);
        }
    }

    std::vector<std::byte> bytes_;
};

// Reads a body front to back; any read past its end leaves it failed, and every later read gives zeros.
class Reader {
public:
    explicit Reader(std::span<const std::byte> body)
        : body_(body)
    {
    }

    template <typename Number>
    Number number()
    {
        Number value{};
        if (const auto raw = take(sizeof value)) {
            std::memcpy(&value, raw->data(), sizeof value);
        }
        return value;
    }

    std::string text()
    {
        const auto size = number<std::uint32_t>();
        if (size > max_text) {
            failed_ = true;
            return {};
        }
        const auto raw = take(size);
        return raw ? std::string(reinterpret_cast<const char*>(raw->data()), raw->size()) : std::string();
    }

    std::vector<float> floats(std::size_t count)
    {
        std::vector<float> values;
        // The vector is sized only after take has found the bytes, so a garbled count cannot cause
        // a large allocation.
        if (const auto raw = take(count * sizeof(float))) {
            values.resize(count);
            std::memcpy(values.data(), raw->data(), raw->size());
        }
        return values;
    }

    // A count of listed items, at most `most`.
    std::uint32_t count(std::uint32_t most)
    {
        const auto n = number<std::uint32_t>();
        if (n > most) {
            failed_ = true;
            // Zero keeps the caller's loop from running on a refused count.
            return 0;
        }
        return n;
    }

    // A flag: 0 or 1, anything else malformed.
    bool flag()
    {
        const auto value = number<std::uint8_t>();
        if (value > 1) {
            failed_ = true;
        }
        // A failed read gives 0, so the caller goes down its false branch and the check at the end
        // refuses the answer.
        return value == 1;
    }

    void reject() { failed_ = true; }

    // Whether everything read was there and nothing is left over.
    [[nodiscard]] bool whole() const { return !failed_ && body_.empty(); }
    [[nodiscard]] bool failed() const { return failed_; }

private:
    // All reads go through here. A request longer than the rest takes nothing and sets failed_,
    // which is never cleared, so a later, smaller read cannot succeed at the wrong place.
    std::optional<std::span<const std::byte>> take(std::size_t size)
    {
        if (failed_ || size > body_.size()) {
            failed_ = true;
            return std::nullopt;
        }
        const auto taken = body_.first(size);
        body_ = body_.subspan(size);
        return taken;
    }

    // The unread rest of the body, as a view: the message must outlive the reader.
    std::span<const std::byte> body_;
    bool failed_ = false;
};

std::unexpected<Error> malformed()
{
    return fail("the GPU helper's answer is malformed");
}

void write_chain(Writer& out, const Error& error)
{
    out.number(static_cast<std::uint32_t>(error.chain.size()));
    for (const std::string& message : error.chain) {
        out.text(message);
    }
}

// Returns at least one message even after a failed read, so the caller must check whole() before
// passing the error on.
Error read_chain(Reader& in)
{
    Error error;
    const auto n = in.count(max_listed);
    for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
        error.chain.push_back(in.text());
    }
    if (error.chain.empty()) {
        // An error without a message is malformed.
        in.reject();
        error.chain.emplace_back();
    }
    return error;
}

void write_details(Writer& out, const AdapterDetails& details)
{
    out.text(details.name);
    out.number(details.vendor_id);
    out.number(static_cast<std::uint32_t>(details.backend));
    out.number(static_cast<std::uint32_t>(details.type));
    out.text(details.driver);
    out.text(details.driver_info);
    out.number(details.device_id);
}

AdapterDetails read_details(Reader& in)
{
    AdapterDetails details;
    details.name = in.text();
    details.vendor_id = in.number<std::uint32_t>();
    details.backend = static_cast<WGPUBackendType>(in.number<std::uint32_t>());
    details.type = static_cast<WGPUAdapterType>(in.number<std::uint32_t>());
    details.driver = in.text();
    details.driver_info = in.text();
    details.device_id = in.number<std::uint32_t>();
    return details;
}

// The body of a whole message, checked against its header; nothing when the header does not hold.
std::optional<std::span<const std::byte>> body_of(std::span<const std::byte> message)
{
    // The size test comes first: it keeps the subtraction from wrapping below zero and guarantees
    // std::equal its four bytes.
    if (message.size() < answer_header_bytes || message.size() - answer_header_bytes > max_answer_body
        || !std::equal(answer_mark.begin(), answer_mark.end(), message.begin())) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, message.data() + answer_mark.size(), sizeof length);
    // Equality catches both defects: with 20 bytes in hand, a stored 11 means something follows
    // the body, a stored 13 that it was cut.
    if (length != message.size() - answer_header_bytes) {
        return std::nullopt;
    }
    return message.subspan(answer_header_bytes);
}

// Opens a message of `expected` kind: the reader over the rest of its body, or the failure it carries, or malformed.
Result<Reader> open_answer(std::span<const std::byte> message, AnswerKind expected)
{
    const auto body = body_of(message);
    if (!body) {
        return malformed();
    }
    Reader in(*body);
    const auto kind = static_cast<AnswerKind>(in.number<std::uint8_t>());
    // A failure may answer either kind of request, so it is handled before the comparison with the
    // expected kind.
    if (kind == AnswerKind::Failure) {
        Error error = read_chain(in);
        if (!in.whole()) {
            return malformed();
        }
        return std::unexpected(std::move(error));
    }
    if (in.failed() || kind != expected) {
        return malformed();
    }
    return in;
}

}  // namespace

std::vector<std::byte> encode_grid_answer(const GridAnswer& answer)
{
    Writer out;
    out.number(AnswerKind::Grid);
    out.text(answer.adapter.vendor);
    out.text(answer.adapter.architecture);
    out.text(answer.adapter.device);
    out.text(answer.adapter.description);
    out.number(answer.elapsed_ns);
    // Counts configurations, not floats: 800 floats are written as 200, and the decoder multiplies
    // by four again.
    out.number(static_cast<std::uint32_t>(answer.records.size() / 4));
    out.floats(answer.records);
    return out.finish();
}

std::vector<std::byte> encode_survey_answer(const SurveyAnswer& answer)
{
    Writer out;
    out.number(AnswerKind::Survey);
    out.number(answer.webgpu_version);
    out.text(answer.webgpu_file);
    out.number(static_cast<std::uint32_t>(answer.listed.size()));
    for (const AdapterDetails& details : answer.listed) {
        write_details(out, details);
    }
    // A flag byte stands before the pick and before the Vulkan list: 1 announces the value, 0 the
    // error chain in its place.
    out.number(static_cast<std::uint8_t>(answer.picked ? 1 : 0));
    if (answer.picked) {
        write_details(out, *answer.picked);
    } else {
        write_chain(out, answer.picked.error());
    }
    out.number(static_cast<std::uint8_t>(answer.vulkan ? 1 : 0));
    if (!answer.vulkan) {
        write_chain(out, answer.vulkan.error());
        return out.finish();
    }
    out.number(static_cast<std::uint32_t>(answer.vulkan->size()));
    for (const VulkanDevice& device : *answer.vulkan) {
        out.number(device.vendor_id);
        out.number(device.device_id);
        out.text(device.name);
        out.text(device.driver);
        out.text(device.driver_info);
        out.number(static_cast<std::uint8_t>(device.pci ? 1 : 0));
        // A device without an address still gets four zeros, so the field sequence is the same for
        // each device and the flag alone says whether they count.
        const PciAddress pci = device.pci.value_or(PciAddress{});
        for (const std::uint32_t part : {pci.domain, pci.bus, pci.device, pci.function}) {
            out.number(part);
        }
    }
    return out.finish();
}

std::vector<std::byte> encode_failure_answer(const Error& error)
{
    Writer out;
    out.number(AnswerKind::Failure);
    write_chain(out, error);
    return out.finish();
}

Result<GridAnswer> decode_grid_answer(std::span<const std::byte> message)
{
    auto opened = open_answer(message, AnswerKind::Grid);
    if (!opened) {
        return error_of(opened);
    }
    Reader& in = *opened;
    GridAnswer answer;
    answer.adapter.supported = true;
    answer.adapter.vendor = in.text();
    answer.adapter.architecture = in.text();
    answer.adapter.device = in.text();
    answer.adapter.description = in.text();
    answer.elapsed_ns = in.number<std::int64_t>();
    // The cap bounds the product below: 200000 configurations ask for 800000 floats, or 3200000
    // bytes.
    const auto configs = in.count(max_answer_records);
    answer.records = in.floats(std::size_t{4} * configs);
    if (!in.whole()) {
        return malformed();
    }
    return answer;
}

Result<SurveyAnswer> decode_survey_answer(std::span<const std::byte> message)
{
    auto opened = open_answer(message, AnswerKind::Survey);
    if (!opened) {
        return error_of(opened);
    }
    Reader& in = *opened;
    SurveyAnswer answer;
    answer.webgpu_version = in.number<std::uint32_t>();
    answer.webgpu_file = in.text();
    const auto listed = in.count(max_listed);
    for (std::uint32_t i = 0; i < listed && !in.failed(); ++i) {
        answer.listed.push_back(read_details(in));
    }
    if (in.flag()) {
        answer.picked = read_details(in);
    } else {
        answer.picked = std::unexpected(read_chain(in));
    }
    if (in.flag()) {
        std::vector<VulkanDevice> devices;
        const auto n = in.count(max_listed);
        for (std::uint32_t i = 0; i < n && !in.failed(); ++i) {
            VulkanDevice device;
            device.vendor_id = in.number<std::uint32_t>();
            device.device_id = in.number<std::uint32_t>();
            device.name = in.text();
            device.driver = in.text();
            device.driver_info = in.text();
            const bool has_pci = in.flag();
            // Read whether or not the flag is set, since the encoder writes the four parts in both
            // cases.
            PciAddress pci;
            pci.domain = in.number<std::uint32_t>();
            pci.bus = in.number<std::uint32_t>();
            pci.device = in.number<std::uint32_t>();
            pci.function = in.number<std::uint32_t>();
            if (has_pci) {
                device.pci = pci;
            }
            devices.push_back(std::move(device));
        }
        answer.vulkan = std::move(devices);
    } else {
        answer.vulkan = std::unexpected(read_chain(in));
    }
    // The one test for all reads above: short input, bad flags, refused counts and left-over bytes
    // end here.
    if (!in.whole()) {
        return malformed();
    }
    return answer;
}

}  // namespace vindrel
