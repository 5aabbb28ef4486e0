#pragma once
// The two schemes of the web context: harlum://app/ serves the embedded page, harlum-file://
// serves the user's files within the local-file scope.
namespace harlum {

class GtkShell;
void register_schemes(GtkShell& shell);

}  // namespace harlum
