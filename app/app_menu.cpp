/*
 * Pairs the command ids that TALVOCloud::command compares against with their Spanish labels and
 * shortcuts, building a new list per call.
 */
#include "app/app_menu.h"

namespace talvo {

std::vector<platform::MenuItem> appMenu() {
  return {
      {kCommandAbout, "Acerca de TALVO Control", ""},
      {kCommandReload, "Volver a conectar", "<Primary>r"},
      {"", "", ""},
      {kCommandHide, "Ocultar TALVO Control", "<Primary>h"},
      {kCommandQuit, "Salir de TALVO Control", "<Primary>q"},
  };
}

}  // namespace talvo
