// Build-time data of one launcher executable. `onefile build` generates these
// symbols (payload in read-only data, texts as UTF-16) and links them with the
// prebuilt launcher objects; nothing in the launcher's sources defines them.
#pragma once

extern "C" {
// The payload: "VQJ", one zstd frame, five zero bytes, the 8-byte trailer.
extern const unsigned char payload_bytes[];
extern const unsigned long long payload_bytes_length;

// The texts that the version resource carries and {COMPANY}, {PRODUCT} and
// {VERSION} insert.
extern const wchar_t build_company[];
extern const wchar_t build_product[];
extern const wchar_t build_version[];
}
