@echo off
rem Both Drovik DLLs in one step, each by the regsvr32 of its own bitness, for the package:
rem   register.cmd register REGSVR32-64 DLL-64 REGSVR32-32 DLL-32, or the same with unregister
rem "register" registers the 64-bit DLL, then the 32-bit one; when the second fails it
rem unregisters the first again and fails as well. A failed registration so leaves neither
rem registered whatever order the installer's rollback runs in (Wine's runs after the
rem files are gone, when regsvr32 /u finds no DLL). "unregister" removes both, the 32-bit
rem one first, and never fails. Only "if errorlevel" and "goto" here: Wine's cmd evaluates
rem the conditional operators with parentheses otherwise than Windows does.
if "%~1"=="unregister" goto unregister
if not "%~1"=="register" exit 2
%2 /s %3
if errorlevel 1 exit 1
%4 /s %5
if errorlevel 1 goto undo
exit 0
:undo
%2 /u /s %3
exit 1
:unregister
%4 /u /s %5
%2 /u /s %3
exit 0
