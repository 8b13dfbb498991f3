; The per-user installer: no administrator rights, everything under the user's own profile and
; registry hive. Built by scripts/windows/package.sh, which defines DIST (the program's folder),
; OUTFILE, ICON and the generated file lists.
Unicode true
; The program is 64-bit only; a 64-bit installer also runs where no 32-bit layer is installed.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Veldra"
!define PUBLISHER "Orvanta Ltd."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Veldra"

Name "${PRODUCT}"
Caption "${PRODUCT} Setup"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Veldra"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "1.0.0.1"
VIFileVersion "1.0.0.1"
VIAddVersionKey /LANG=1033 "ProductName" "Veldra"
VIAddVersionKey /LANG=1033 "InternalName" "Veldra"
VIAddVersionKey /LANG=1033 "FileDescription" "Veldra - Orvanta Workspace"
VIAddVersionKey /LANG=1033 "OriginalFilename" "${OUTNAME}"
VIAddVersionKey /LANG=1033 "FileVersion" "1.0.0+1"
VIAddVersionKey /LANG=1033 "ProductVersion" "1.0.0+1"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 Orvanta Ltd. All rights reserved."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Veldra"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\Uninstall Veldra.exe"
  CreateShortCut "$SMPROGRAMS\Veldra.lnk" "$INSTDIR\veldra.exe" "" "$INSTDIR\veldra.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "1.0.0+1"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\veldra.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\Uninstall Veldra.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\Uninstall Veldra.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Veldra.lnk"
  ; Only what the installer put there: a folder the user picked may hold other files.
  !include "${UNFILES}"
  Delete "$INSTDIR\Uninstall Veldra.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
