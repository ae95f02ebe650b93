; The setup program of Tidewell for Windows: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\Tidewell, a folder the program can write its config.yaml.enc and
; app.log into. scripts/package-windows runs makensis on it with
;   -DVERSION=x.y.z -DSTAGE=<folder with the program's files> -DSTOP_EXE=<tidewell-stop.exe>
;   -DICON=<tidewell.ico> -DWELCOME_BITMAP=<tidewell-welcome.bmp> -DOUTFILE=<setup program>
; and, when it signs, -DSIGN_COMMAND=<a program that signs the file it is given in place>.
; An upgrade installs over the same folder: a running copy is ended first, the program files
; are replaced, and what the program and the café wrote (config.yaml.enc, config.yaml,
; deployment.yaml, app.log) stays as it is. /S installs silently; uninstall.exe /S removes the
; program and keeps the settings.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${UnStrStr}

!define PRODUCT "Tidewell"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tidewell"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tidewell"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

; The uninstaller is signed before it is packed: the uninstall.exe the setup program writes
; carries the same signature as the programs beside it.
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "Tidewell 安装程序"
VIAddVersionKey /LANG=2052 "LegalCopyright" "Copyright (C) 2026 Tidewell"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "立即启动 Tidewell"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTidewell
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_WELCOME
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "SimpChinese"

Var SettingsKept

; Ends a running tidewell.exe of $INSTDIR (asked first, then terminated); aborts when one is
; left, since its files could not be replaced or removed.
!macro StopRunning
  InitPluginsDir
  File "/oname=$PLUGINSDIR\tidewell-stop.exe" "${STOP_EXE}"
  nsExec::ExecToLog '"$PLUGINSDIR\tidewell-stop.exe" "$INSTDIR\tidewell.exe"'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "无法结束正在运行的 Tidewell（$INSTDIR\tidewell.exe），请在任务管理器中结束它后重试。" /SD IDOK
    Abort
  ${EndIf}
!macroend

Section "Tidewell" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  !insertmacro StopRunning

  File "${STAGE}\tidewell.exe"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\WebView2Loader-LICENSE.txt"
  File "${STAGE}\使用说明.txt"

  ; The café chain's settings travel beside the setup program; without them the folder's own
  ; deployment.yaml stays, and a first install gets the commented template.
  ${If} ${FileExists} "$EXEDIR\deployment.yaml"
  ${AndIf} "$EXEDIR" != "$INSTDIR"
    CopyFiles /SILENT "$EXEDIR\deployment.yaml" "$INSTDIR\deployment.yaml"
  ${ElseIfNot} ${FileExists} "$INSTDIR\deployment.yaml"
    File "${STAGE}\deployment.yaml"
  ${EndIf}

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut starts the program in its folder, where it keeps app.log.
  CreateShortcut "$SMPROGRAMS\Tidewell.lnk" "$INSTDIR\tidewell.exe" "" "$INSTDIR\tidewell.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tidewell.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function StartTidewell
  ; Started in its folder, as at logon: app.log goes beside the program.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\tidewell.exe"'
FunctionEnd

Section "un.Tidewell 程序" UnSecProgram
  SectionIn RO
  StrCpy $SettingsKept 1
  !insertmacro StopRunning

  Delete "$INSTDIR\tidewell.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\WebView2Loader-LICENSE.txt"
  Delete "$INSTDIR\使用说明.txt"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Tidewell.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The program wrote its Run value with its own path: only that one goes.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Tidewell"
  ${UnStrStr} $1 $0 "$INSTDIR\tidewell.exe"
  ${If} $1 != ""
    DeleteRegValue HKCU "${RUN_KEY}" "Tidewell"
  ${EndIf}
SectionEnd

Section /o "un.同时删除我的设置和日志（config.yaml.enc、config.yaml、deployment.yaml、app.log）" UnSecSettings
  Delete "$INSTDIR\config.yaml.enc"
  Delete "$INSTDIR\config.yaml"
  Delete "$INSTDIR\deployment.yaml"
  Delete "$INSTDIR\app.log"
  ; The profiles shown, kept sealed for customers who come back.
  RMDir /r "$INSTDIR\profiles"
  StrCpy $SettingsKept 0
SectionEnd

Section "-un.Finish"
  ; Only an empty folder goes: what else the café put there stays.
  RMDir "$INSTDIR"
  ${If} $SettingsKept == 1
    DetailPrint "设置和日志保留在：$INSTDIR"
    MessageBox MB_ICONINFORMATION "Tidewell 已卸载。你的设置（config.yaml.enc、deployment.yaml）和日志 app.log 仍保留在：$\r$\n$INSTDIR$\r$\n重新安装到同一文件夹后可以继续使用。" /SD IDOK
  ${EndIf}
SectionEnd
