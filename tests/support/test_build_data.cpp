// Build-time data for the test programs, which open payloads of their own.
#include "payload/build_data.h"
#include "paths/spec_scanner.h"

static const unsigned char test_payload[] = {'V', 'Q', 'J'};

extern "C" {
const unsigned char* payload_bytes = test_payload;
unsigned long long payload_bytes_length = sizeof test_payload;
unsigned long long payload_file_offset = 0;
const wchar_t* build_company = L"Test Company";
const wchar_t* build_product = L"Test Product";
const wchar_t* build_version = L"9.8.7.6";
const wchar_t* build_target_spec = built_in_spec;
static const unsigned char test_identity[PAYLOAD_IDENTITY_SIZE] = {0x7e, 0x57};
const unsigned char* build_payload_identity = test_identity;
uint32_t build_flags = 0;  // the probe sets the failure dialog's flag when asked
// Zeros: no digest to prove, unless the probe is given one (--image-digest).
unsigned char test_image_digest[IMAGE_DIGEST_SIZE] = {};
const unsigned char* build_image_digest = test_image_digest;
uint32_t build_keep_versions = 0;
const wchar_t* build_app_id = L"";
}
