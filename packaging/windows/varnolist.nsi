; The Windows installer: one user, no administrator rights, 64-bit.
;
; Built by scripts/package.sh, which passes:
;   VERSION       the version text ("1.9.1")
;   VERSION_QUAD  the same as four numbers for the file resources ("1.9.1.0")
;   EXE           the program to install (installed as Varnolist.exe)
;   ICON          the program's icon
;   OUTFILE       the installer to write
;
; Silent use: "Varnolist-<version>-setup.exe /S" installs (keeping an installed version's results
; and settings, and closing it first); "Uninstall.exe /S" removes the program and keeps the data.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define APP "Varnolist"
!define PUBLISHER "Varnolist"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${APP}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The files the program keeps beside itself (its data folder is its own folder when that is
; writable, as it is here). An upgrade leaves them alone; an uninstall removes them only when the
; user asks for it.
!macro RemoveDataFiles folder
  Delete "${folder}\resultats.json"
  Delete "${folder}\resultats.json.tmp"
  Delete "${folder}\resultats.json.bad"
  Delete "${folder}\config.json"
  Delete "${folder}\motscles.json"
  Delete "${folder}\.install-id"
  Delete "${folder}\.stats-day"
  Delete "${folder}\varnolist.log"
!macroend

; Removes the program file, waiting a little for the ended instance's process to let go of it.
; Sets the error flag when it stays.
!macro RemoveProgram
  StrCpy $R0 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${APP}.exe"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= 50
      ${ExitDo}
    ${EndIf}
    Sleep 200
  ${Loop}
!macroend

!macro StillRunning
  MessageBox MB_OK|MB_ICONSTOP "${APP} is still running and could not be closed. Close it, then try again." /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "${APP}" SecProgram
  SectionIn RO
  ; A running instance ends the way its own quit does (it saves the results), through the new
  ; program: it reads the lock file of the installed program's data folder, asks the instance
  ; recorded there to quit and waits for it (at most 30 s).
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "/oname=$PLUGINSDIR\${APP}.exe" "${EXE}"
  ; Should the command not run at all, the program file's removal below still tells whether the
  ; program runs.
  ClearErrors
  ExecWait '"$PLUGINSDIR\${APP}.exe" quit-running "$INSTDIR"' $0
  ${IfNot} ${Errors}
  ${AndIf} $0 != 0
    !insertmacro StillRunning
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro RemoveProgram
  ${If} ${Errors}
    !insertmacro StillRunning
  ${EndIf}
  File "/oname=$INSTDIR\${APP}.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${APP}.exe" "" "$INSTDIR\${APP}.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The program and the uninstaller only: the data grows and shrinks with the user's work.
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\${APP}.lnk" "$INSTDIR\${APP}.exe" "" "$INSTDIR\${APP}.exe" 0
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, a Start-menu entry and its entry in the list of installed apps."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut on the desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ${If} ${FileExists} "$INSTDIR\${APP}.exe"
    ClearErrors
    ExecWait '"$INSTDIR\${APP}.exe" quit-running' $0
    ${IfNot} ${Errors}
    ${AndIf} $0 != 0
      !insertmacro StillRunning
    ${EndIf}
  ${EndIf}
  !insertmacro RemoveProgram
  ${If} ${Errors}
    !insertmacro StillRunning
  ${EndIf}
  Delete "$INSTDIR\varnolist.lock"
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$DESKTOP\${APP}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; A silent uninstall keeps the user's work.
  MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your ${APP} results and settings?" /SD IDNO IDNO keep
    !insertmacro RemoveDataFiles "$INSTDIR"
    ; The per-user folder: data kept there when the program's folder was not writable, and the
    ; browser profile of the program's window.
    RMDir /r "$LOCALAPPDATA\${APP}"
  keep:
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
