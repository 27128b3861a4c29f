// The operating system as the rest of the hub sees it. Core code and tests call only this;
// plataforma/linux (and, later, plataforma/windows) implement it.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nucleo/ajustes.h"
#include "nucleo/resultado.h"

namespace vantrel::plataforma {

// Folders and process (linux/sistema.cpp).
// The user's roaming application data ($XDG_CONFIG_HOME or ~/.config); none when unknown.
std::optional<std::filesystem::path> carpeta_datos();
std::filesystem::path carpeta_temporal();
unsigned long id_proceso();
// The folder that holds the running executable (where sonidos/ ships).
std::filesystem::path carpeta_del_programa();

// Runs `trabajo` on the thread of the window's event loop, after what is already queued there;
// callable from any thread (linux/hilo.cpp).
void al_hilo_de_ventana(std::function<void()> trabajo);

// Session protection at rest (linux/secreto.cpp): the desktop keyring holds the key.
// proteger fails when no keyring is reachable: the caller then keeps the session in memory.
Resultado<std::string> proteger(std::string_view claro);
// none when the bytes are not a protected blob or cannot be opened.
std::optional<std::string> desproteger(std::string_view protegido);
// Whether `bytes` carry the protected-blob prefix.
bool esta_protegido(std::string_view bytes);

// Desktop (linux/escritorio.cpp).
// Opens a URL with the desktop's default handler; the failure is the system's error text.
Resultado<Vacio> abrir_url(const std::string& url);
// Plays a sound file asynchronously; a second call restarts it. false when it cannot play.
bool reproducir_sonido(const std::filesystem::path& archivo);

// Elevated scripts (linux/elevar.cpp). Runs a POSIX sh script with administrator rights
// (pkexec /bin/sh -s, the script on standard input) or directly with /bin/sh -s when the
// settings say so. Answers the exit code (none when the shell ended without one, killed by a
// signal); the failure is the system's text when it could not start at all.
Resultado<std::optional<int>> ejecutar_guion(const std::string& guion, Elevacion elevacion);

}  // namespace vantrel::plataforma
