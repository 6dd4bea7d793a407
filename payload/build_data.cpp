// The launcher image's descriptor and what the launcher reads through it.
#include "payload/build_data.h"

#include "paths/spec_scanner.h"

#include <windows.h>

// Plain const, so that it lands in .rdata, where onefile looks for it.
extern "C" __attribute__((used)) const build_data_descriptor onefile_build_data = {
    {'o', 'n', 'e', 'f', 'i', 'l', 'e', ':', 'p', 'a', 'y', 'l', 'o', 'a', 'd', '\0'}, 0, 0, 0, 0, 0, 0, 0, {}, 0, 0, {}, 0, 0};

// onefile changes the descriptor after linking: reached through a pointer the
// compiler cannot see through, its fields are read at run time instead of
// being folded to the zeros written above.
static const build_data_descriptor& descriptor() {
    const build_data_descriptor* volatile place = &onefile_build_data;
    return *place;
}

// The image is mapped whole, so an address relative to its base is a pointer.
static const unsigned char* image_address(uint32_t rva) {
    const unsigned char* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr /* lpModuleName: this executable */));
    return base + rva;
}

// An image nobody has packed has no texts; an empty text is what the
// templates insert then. Its payload address points at the image's own "MZ",
// which the payload reader refuses as a wrong header.
static const wchar_t* build_text(uint32_t rva) {
    return rva == 0 ? L"" : reinterpret_cast<const wchar_t*>(image_address(rva));
}

extern "C" {
const unsigned char* payload_bytes = image_address(descriptor().payload_rva);
unsigned long long payload_bytes_length = descriptor().payload_length;
unsigned long long payload_file_offset = descriptor().payload_offset;
const wchar_t* build_company = build_text(descriptor().company_rva);
const wchar_t* build_product = build_text(descriptor().product_rva);
const wchar_t* build_version = build_text(descriptor().version_rva);
const wchar_t* build_target_spec =
    descriptor().target_spec_rva == 0 ? built_in_spec : build_text(descriptor().target_spec_rva);
const unsigned char* build_payload_identity = descriptor().payload_identity;
uint32_t build_flags = descriptor().flags;
const unsigned char* build_image_digest = descriptor().image_digest;
uint32_t build_keep_versions = descriptor().keep_versions;
const wchar_t* build_app_id = build_text(descriptor().app_id_rva);
}
