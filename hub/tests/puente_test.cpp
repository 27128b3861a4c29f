// The command bridge: argument reading and its exact texts, dispatch by name, and threading.
#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "nucleo/puente.h"
#include "plataforma/plataforma.h"

namespace vantrel {
namespace {

// Runs the bridge on a GLib main loop, as the window does.
class PuenteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No session anywhere: account commands stop before any request.
    carpeta_ = std::filesystem::temp_directory_path() / ("puente-" + std::to_string(getpid()));
    // The folder name carries the process id, and TearDown removes it, so config written by one
    // run is not seen by another.
    std::filesystem::create_directories(carpeta_);
    setenv("XDG_CONFIG_HOME", carpeta_.c_str(), 1);
    ajustes_.api_base = "http://127.0.0.1:9";  // nothing listens there
  }
  void TearDown() override { std::filesystem::remove_all(carpeta_); }

  // Calls one command and runs the loop until it answers.
  Resultado<Json> llamar(const std::string& nombre, const Json& args,
                         const std::vector<Comando>& tabla = tabla_de_comandos()) {
    // Each call builds a new Puente over the shared contexto_. al_hilo_de_ventana is what carries
    // task answers back to the window thread, and a test can pass its own table.
    Puente puente(contexto_, plataforma::al_hilo_de_ventana, tabla);
    std::optional<Resultado<Json>> respuesta;
    // The callback may fire during llamar itself or later. In the first case the loop below never
    // runs.
    puente.llamar(nombre, args, [&](Resultado<Json> r) { respuesta = std::move(r); });
    while (!respuesta) g_main_context_iteration(nullptr, TRUE);
    // Iterating the default GLib context blocks until an event arrives, and it repeats until the
    // answer is stored.
    return *respuesta;
  }

  std::filesystem::path carpeta_;
  Estado estado_;
  Ajustes ajustes_;
  // It is built from estado_ and ajustes_, and members initialise in declaration order, so it must
  // stay declared after them. Events are discarded.
  Contexto contexto_{estado_, ajustes_, [](const std::string&, const Json&) {}, "."};
};

TEST_F(PuenteTest, TheTableHoldsEveryCommandOnce) {
  std::vector<std::string> nombres;
  for (const auto& c : tabla_de_comandos()) nombres.emplace_back(c.nombre);
  const std::vector<std::string> esperados = {
      "entrar",     "salir",      "hay_sesion",  "mi_cuenta",   "versiones",
      "pedir_descarga", "aceptar_licencia", "plataforma", "sonar_intro", "abrir_web",
      "fijar_idioma", "instalar", "instalados",  "desinstalar", "buscar_actualizacion",
      "actualizar", "donde_estoy", "instalar_en_aplicaciones"};
  // The order is compared exactly, so a new command must be added here in its position. A name
  // listed twice would fail too.
  EXPECT_EQ(nombres, esperados);
  const std::vector<std::string> tareas = {"entrar", "instalar", "buscar_actualizacion",
                                           "actualizar", "instalar_en_aplicaciones"};
  for (const auto& c : tabla_de_comandos()) {
    bool es_tarea = std::find(tareas.begin(), tareas.end(), c.nombre) != tareas.end();
    EXPECT_EQ(c.hilo == Hilo::Tarea, es_tarea) << c.nombre;
  }
}

TEST_F(PuenteTest, ArgumentsAreCheckedBeforeAnyWork) {
  const std::string url = "http://127.0.0.1:9/p.zip";
  struct Caso {
    std::string comando;
    Json args;
    std::string fallo;
  };
  // Texts are compared exactly. A missing key is reported before any type check, a numeric string
  // is not taken as u64, and an unknown command, even an empty name, is quoted verbatim in the
  // not-found text.
  const std::vector<Caso> casos = {
      {"instalar", {{"url", url}, {"sha256", "x"}},
       "command instalar missing required key bytes"},
      {"instalar", {{"url", url}, {"sha256", "x"}, {"bytes", "123"}},
       "invalid args `bytes` for command `instalar`: invalid type: string \"123\", expected u64"},
      {"instalar", {{"url", url}, {"sha256", "x"}, {"bytes", -1}},
       "invalid args `bytes` for command `instalar`: invalid value: integer `-1`, expected u64"},
      {"instalar", {{"url", url}, {"sha256", "x"}, {"bytes", 1.5}},
       "invalid args `bytes` for command `instalar`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"instalar", {{"url", 7}, {"sha256", "x"}, {"bytes", 1}},
       "invalid args `url` for command `instalar`: invalid type: integer `7`, expected a string"},
      {"versiones", Json::object(), "command versiones missing required key producto"},
      {"versiones", {{"producto", nullptr}},
       "invalid args `producto` for command `versiones`: invalid type: null, expected a string"},
      {"abrir_web", {{"ruta", Json::array()}},
       "invalid args `ruta` for command `abrir_web`: invalid type: sequence, expected a string"},
      {"fijar_idioma", {{"idioma", true}},
       "invalid args `idioma` for command `fijar_idioma`: invalid type: boolean `true`, expected "
       "a string"},
      {"abrir-web", {{"ruta", "/"}}, "command abrir-web not found"},
      {"", Json::object(), "command  not found"},
  };
  for (const auto& caso : casos) {
    auto r = llamar(caso.comando, caso.args);
    // ASSERT first, so fallo is read only from a failed result.
    ASSERT_FALSE(r.ok()) << caso.comando << " " << caso.args.dump();
    EXPECT_EQ(r.fallo(), caso.fallo);
  }
}

TEST_F(PuenteTest, UnknownKeysAreIgnored) {
  auto sin_extra = llamar("versiones", {{"producto", "eco"}});
  auto con_extra = llamar("versiones", {{"producto", "eco"}, {"orden", 1}});
  ASSERT_FALSE(sin_extra.ok());
  ASSERT_FALSE(con_extra.ok());
  // Both fail the same way, so an unknown key is neither rejected nor changes the answer.
  EXPECT_EQ(sin_extra.fallo(), con_extra.fallo());
  auto plataforma = llamar("plataforma", {{"x", 1}});
  ASSERT_TRUE(plataforma.ok());
  // An unrecognised key does not stop a command that needs no arguments.
  EXPECT_EQ(plataforma.valor(), "linux");
  EXPECT_EQ(llamar("donde_estoy", Json::object()).valor(), Json({{"en_su_sitio", true}}));
}

TEST_F(PuenteTest, WindowCommandsAnswerInOrderWhileATaskRuns) {
  // `soltar` keeps the task looping until the test releases it. `hilo_tarea` records which thread
  // ran the task.
  std::atomic<bool> soltar{false};
  std::atomic<std::thread::id> hilo_tarea;
  const auto principal = std::this_thread::get_id();
  std::vector<Comando> tabla = {
      {"lenta", Hilo::Tarea, {},
       [&](Contexto&, const Argumentos&) -> Resultado<Json> {
         hilo_tarea = std::this_thread::get_id();
         while (!soltar) std::this_thread::sleep_for(std::chrono::milliseconds(5));
         return Json("lenta");
       }},
      {"eco", Hilo::Ventana, {{"n", Tipo::U64}},
       [&](Contexto&, const Argumentos& a) -> Resultado<Json> {
         // A failure here means a window command was run off the main thread.
         EXPECT_EQ(std::this_thread::get_id(), principal);
         return Json(a.u64("n"));
       }},
  };
  Puente puente(contexto_, plataforma::al_hilo_de_ventana, tabla);
  std::vector<std::string> orden;
  std::optional<std::thread::id> hilo_respuesta;
  // "lenta" goes to a task, so llamar returns before it answers.
  puente.llamar("lenta", Json::object(), [&](Resultado<Json> r) {
    orden.push_back(r.valor().get<std::string>());
    hilo_respuesta = std::this_thread::get_id();
  });
  // No loop iteration happens between these calls and the check below, so each window command must
  // answer inside llamar itself.
  for (int n = 0; n < 5; ++n) {
    puente.llamar("eco", {{"n", n}},
                  [&](Resultado<Json> r) { orden.push_back(std::to_string(r.valor().get<int>())); });
  }
  // The slow task is still running: every window command has already answered, in order.
  EXPECT_EQ(orden, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // Once released, the task's answer arrives only by iterating the loop.
  soltar = true;
  while (orden.size() < 6) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(orden.back(), "lenta");
  // The task body ran on a thread other than the main one.
  EXPECT_NE(hilo_tarea.load(), principal);
  EXPECT_EQ(hilo_respuesta, principal);  // task answers come back on the window thread
}

}  // namespace
}  // namespace vantrel
