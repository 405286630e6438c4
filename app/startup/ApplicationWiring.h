#pragma once
// What the application controller of this program is made with: the
// engine's parts, the program log and the window's services.

#include "app/controller/ApplicationSetup.h"

namespace Quillmar::App {

class Config;

ApplicationSetup MakeApplicationSetup(Config& config);

}  // namespace Quillmar::App
