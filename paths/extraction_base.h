// The folder that takes the place of {TEMP} and {CACHE_DIR}: the machine
// policy's, or an unelevated user's own choice.
#pragma once

// The machine policy: a REG_SZ or REG_EXPAND_SZ value under HKLM
// (SOFTWARE\Policies\onefile), which only administrators can write. The
// key's name as the native registry calls take it.
constexpr wchar_t extraction_policy_key[] = L"\\Registry\\Machine\\SOFTWARE\\Policies\\onefile";
constexpr wchar_t extraction_policy_value[] = L"ExtractionBase";

// The unelevated user's override, used when no policy is set.
constexpr char extraction_variable[] = "ZORBEL_ONEFILE_TEMP";

// The folder to put in place of {TEMP} and {CACHE_DIR}, without a final
// backslash, or null when they keep their own meaning. With the policy set:
// elevated, its folder itself (only administrators may write what an
// elevated start makes there); unelevated, the user's own folder inside it,
// named by the user's SID and made on first use for that user, SYSTEM and
// Administrators alone. Without it, unelevated, the folder the variable
// names. A policy folder that is missing, that others than its owner and
// administrators may change, or (elevated) that lies on a volume keeping no
// permissions, and a user folder that is not the user's own, end the start
// with one line and status 2. Decided once, on first use.
const wchar_t* extraction_base();

// A drive's root or a share: never relative to the current directory.
bool is_full_path(const wchar_t* path);

// The policy's folder that extraction_base() names, held open for the
// process's life; null without the policy (the user's own variable names a
// folder the launcher never holds).
void* extraction_base_folder();
