// With no Secret Service reachable the session must live in memory only: never in the clear.
#include <gtest/gtest.h>

#include "acceso/entrar.h"
#include "sesion/sesion.h"
#include "sesion_apoyo.h"

namespace {
// Before anything talks to D-Bus: a bus address that leads nowhere, and no display to
// autolaunch one from.
const bool sin_bus = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vantrel-sin-bus", 1);
  ::unsetenv("DISPLAY");
  return true;
}();
}  // namespace

namespace vantrel {
namespace {

TEST(SinLlavero, ProtegerFallaYNadaSeEscribe) {
  ASSERT_TRUE(sin_bus);
  pruebas::CarpetaDatos datos;
  auto p = plataforma::proteger(R"({"acceso":"a","renueva":"r"})");
  ASSERT_FALSE(p);
  EXPECT_FALSE(p.fallo().empty());

  // An older file would hold a pair the new one replaces: it goes, nothing takes its place.
  datos.escribir(R"({"acceso":"viejo","renueva":"viejo"})");
  guardar_sesion({"a-nuevo", "r-nuevo"});
  EXPECT_FALSE(std::filesystem::exists(datos.archivo()));
  EXPECT_FALSE(hay_sesion());
}

TEST(SinLlavero, LaSesionDelInicioSirveDesdeLaMemoria) {
  pruebas::CarpetaDatos datos;
  pruebas::ApiDePrueba api([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/auth/app/sondear") {
      res.set_content(R"({"acceso":"a1","renueva":"r1"})", "application/json");
    } else {
      res.set_content(R"({"yo":"lucia"})", "application/json");
    }
  });
  Ajustes ajustes;
  ajustes.api_base = api.base();
  ajustes.web_base = api.base();
  Estado estado;
  OpcionesEntrar opciones;
  opciones.abrir_navegador = [](const std::string&) -> Resultado<Vacio> { return Vacio{}; };
  auto r = entrar(estado, ajustes, opciones);
  ASSERT_TRUE(r) << r.fallo();
  EXPECT_FALSE(std::filesystem::exists(datos.archivo()));
  EXPECT_FALSE(hay_sesion());
  auto yo = llamar_api(estado, ajustes, "GET", "/me");
  ASSERT_TRUE(yo) << yo.fallo();
  EXPECT_EQ(api.registro().back().autorizacion, "Bearer a1");
}

}  // namespace
}  // namespace vantrel
