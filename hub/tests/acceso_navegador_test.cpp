// Sign-in against vantrel-servicios: once through a real headless chromium that presses
// "Autorizar" on the account page and is sent back to the hub's loopback listener, once ended
// by the poll.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "acceso/entrar.h"
#include "apoyo/servicios.h"
#include "cuenta/cuenta.h"
#include "sesion_apoyo.h"

extern char** environ;

namespace vantrel {
namespace {

TEST(EntrarConNavegador, AutorizarEnLaPaginaDeCuentaDevuelveAlHub) {
  pruebas::CarpetaDatos datos;
  pruebas::Servicios servicios;
  const std::string base = servicios.base();
  httplib::Client control("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  // The poll must not win the race: this sign-in has to end through the browser's callback.
  auto f = control.Post("/control/fallo", R"({"ruta":"/auth/app/sondear","veces":100000,"estado":503})",
                        "application/json");
  ASSERT_TRUE(f && f->status == 200);

  Ajustes ajustes;
  ajustes.api_base = base;
  ajustes.web_base = base;
  Estado estado;
  pid_t navegador = -1;
  OpcionesEntrar opciones;
  opciones.plazo = std::chrono::seconds(120);
  opciones.abrir_navegador = [&](const std::string& direccion) -> Resultado<Vacio> {
    std::string node = "/usr/bin/node";
    std::string guion = std::string(VANTREL_FUENTES_DIR) + "/e2e/apoyo/autorizar.mjs";
    std::vector<char*> argv = {node.data(), guion.data(), const_cast<char*>(direccion.c_str()), nullptr};
    if (posix_spawn(&navegador, node.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return Fallo{"no se pudo lanzar node"};
    }
    return Vacio{};
  };

  auto r = entrar(estado, ajustes, opciones);
  int salida = -1;
  if (navegador > 0) waitpid(navegador, &salida, 0);
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_EQ(*r, "dentro");
  EXPECT_TRUE(WIFEXITED(salida) && WEXITSTATUS(salida) == 0) << "the browser did not see the success page";

  auto registro = Json::parse(control.Get("/control/registro")->body);
  bool canjeado = false;
  for (auto& p : registro) canjeado = canjeado || p["ruta"] == "/auth/app/canjear";
  EXPECT_TRUE(canjeado);

  auto cuenta = mi_cuenta(estado, ajustes);
  ASSERT_TRUE(cuenta) << cuenta.fallo();
  EXPECT_EQ((*cuenta)["usuario"]["correo"], "lucia@vantrel.test");
}

TEST(EntrarConServicios, ElSondeoTraeLasCredencialesCuandoLaWebAutoriza) {
  pruebas::CarpetaDatos datos;
  pruebas::Servicios servicios;
  const std::string base = servicios.base();
  httplib::Client control("127.0.0.1", std::stoi(base.substr(base.rfind(':') + 1)));
  Ajustes ajustes;
  ajustes.api_base = base;
  ajustes.web_base = base;
  Estado estado;
  OpcionesEntrar opciones;
  opciones.plazo = std::chrono::seconds(60);
  // Authorised on the site's side only: the hub learns of it by polling with its verifier.
  opciones.abrir_navegador = [&](const std::string& direccion) -> Resultado<Vacio> {
    Json pedido{{"reto", *parametro_de(direccion, "reto")}, {"cuenta", "sam@vantrel.test"}};
    auto r = control.Post("/control/autorizar", pedido.dump(), "application/json");
    if (!r || r->status != 200) return Fallo{"control/autorizar"};
    return Vacio{};
  };
  auto r = entrar(estado, ajustes, opciones);
  ASSERT_TRUE(r) << r.fallo();
  auto cuenta = mi_cuenta(estado, ajustes);
  ASSERT_TRUE(cuenta) << cuenta.fallo();
  EXPECT_EQ((*cuenta)["usuario"]["correo"], "sam@vantrel.test");
}

}  // namespace
}  // namespace vantrel
