/*
 * Builds the manifest by joining three pieces of text: fixed XML up to the requested level, the
 * level itself, and the rest. The level goes into the XML unescaped, so manifest_resource first
 * runs check_execution_level, which lets through only the names in execution_levels.
 */
#include "tools/image/manifest.h"

#include "tools/platform/failure.h"

namespace {

// Long paths, version 6 of the common controls and every system from Vista
// to Windows 10 declared, so that none of them runs the program in a
// compatibility mode.
const char manifest_head[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <security>\n"
    "      <requestedPrivileges>\n"
    "        <requestedExecutionLevel level=\"";
// Starts with the quote that closes the level attribute manifest_head leaves open, so the level
// must go between the two with nothing around it.
const char manifest_tail[] =
    "\" uiAccess=\"false\"/>\n"
    "      </requestedPrivileges>\n"
    "    </security>\n"
    "  </trustInfo>\n"
    "  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n"
    "    <windowsSettings>\n"
    "      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>\n"
    "    </windowsSettings>\n"
    "  </application>\n"
    "  <dependency>\n"
    "    <dependentAssembly>\n"
    "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\n"
    "                        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>\n"
    "    </dependentAssembly>\n"
    "  </dependency>\n"
    "  <compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">\n"
    "    <application>\n"
    "      <!-- Windows Vista -->\n"
    "      <supportedOS Id=\"{e2011457-1546-43c5-a5fe-008deee3d3f0}\"/>\n"
    "      <!-- Windows 7 -->\n"
    "      <supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>\n"
    "      <!-- Windows 8 -->\n"
    "      <supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>\n"
    "      <!-- Windows 8.1 -->\n"
    "      <supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>\n"
    "      <!-- Windows 10 and later -->\n"
    "      <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>\n"
    "    </application>\n"
    "  </compatibility>\n"
    "</assembly>\n";

}  // namespace

// The extern declaration in the header gives this const array external linkage and fixes its
// length at 3; a further level means changing both.
const char* const execution_levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// The match is exact and case-sensitive: asInvoker passes, asinvoker fails.
void check_execution_level(const std::string& level) {
    for (const char* known : execution_levels) {
        if (level == known) return;
    }
    // The names are spelled out here too, so this text has to follow any change to
    // execution_levels.
    fail("--execution-level must be asInvoker, highestAvailable or requireAdministrator, not '" + level + "'");
}

// Fails on an unknown level before any XML is put together.
resource manifest_resource(const std::string& level) {
    check_execution_level(level);
    return {RT_MANIFEST, 1, LANG_EN_US, manifest_head + level + manifest_tail};
}
