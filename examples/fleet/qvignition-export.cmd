@echo off
rem Exports the events of qvignition-service.exe (source "qvignition") from this
rem PC's Application log into one file named after the PC, NAME.evtx, replacing
rem the export before, for the fleet's own transfer to collect. Run it as SYSTEM
rem from a scheduled task (OPERATOR.md, "Vehicles outside a domain"); read the
rem files with qvignition-events.ps1 -Path. Exit code 0 when exported.
rem The folder lies in Program Files, where only administrators may make or
rem change folders, so no user can plant one or a link in its place.
setlocal
set "out=%ProgramFiles%\qvignition-fleet"
if not exist "%out%\" mkdir "%out%" || exit /b 1
wevtutil epl Application "%out%\%COMPUTERNAME%.evtx" "/q:*[System[Provider[@Name='qvignition']]]" /ow:true
exit /b %errorlevel%
