; MLXSTB.EXE: the 16-bit Windows launcher at the head of every /16 compiled
; program. It finds the script interpreter (beside the program, through the
; .MXS association, or by bare name), checks its version, starts it with the
; program's path and arguments and waits until it has ended.
;
; The whole NE image is laid out here: nasm -f bin -o MLXSTB.EXE MLXSTB.asm
;
;   MZ header and DOS stub
;   NE header, segment table, resource table, resident names, module
;   references, imported names, entry table, non-resident names
;   resource data (icon, icon group, version block)
;   segment 1: code
;   segment 2: data (DGROUP) followed by its relocation records
;
; The loader sizes each table by the distance to the next one, so they stay
; in this order. Everything past the last relocation record (a compiled
; program's script and trailer) is never read by the loader or the launcher.

        cpu 386
        bits 16

; --- Sizes, buffers in bytes including the terminator ----------------------------
%ifdef MLX_SMALL_BUFFERS
; A test build (tests/launcher16) with buffers a test can fill. With the real
; sizes no start fills the command line or the message: the line is at most
; 127 + 1 + 511 + 1 + 127 bytes, a message name at most 767 bytes.
PATH_SIZE       equ 64
CMD_SIZE        equ 64
MSG_SIZE        equ 64
%else
PATH_SIZE       equ 512                 ; module path; registry "command" value
CMD_SIZE        equ 1538                ; interpreter path, then the whole command line
MSG_SIZE        equ 1024                ; formatted message
%endif
KEY_SIZE        equ 262                 ; class\shell\verb
NAME_SIZE       equ 128                 ; class name, default verb
VER_SIZE        equ 512                 ; start of the interpreter's version resource
WORK_SIZE       equ 520                 ; path being converted to its short form
FIND_DATA_SIZE  equ 320                 ; WIN32_FIND_DATAA (318)

HEAP_SIZE       equ 4096
STACK_SIZE      equ 12288
ALIGN_SHIFT     equ 4                   ; segments and resources on 16-byte boundaries

; --- Platform values ------------------------------------------------------------------
WF_HOST32       equ 6000h               ; GetWinFlags bits of a 32-bit host
WF_WINNT        equ 4000h               ; the bit that also tolerates unreadable versions
HKEY_CLASSES_ROOT equ 1
OF_READ         equ 0
OF_EXIST        equ 4000h
HFILE_ERROR     equ -1
OFS_PATH        equ 8                   ; OFSTRUCT.szPathName
MB_OK           equ 0
PM_REMOVE       equ 1
FFI_FILE_VERSION_MS equ 8               ; VS_FIXEDFILEINFO.dwFileVersionMS
MIN_VERSION     equ 0001000Ah           ; 1.10
FD_FILE_NAME    equ 44                  ; WIN32_FIND_DATAA.cFileName
FD_ALTERNATE_NAME equ 304               ; WIN32_FIND_DATAA.cAlternateFileName

RT_ICON         equ 3
RT_GROUP_ICON   equ 14
RT_VERSION      equ 16
ICON_ID         equ 1
ICON_GROUP_ID   equ 2000
VERSION_ID      equ 1
RES_FLAGS       equ 1030h               ; moveable, pure, discardable

SEG_CODE_FLAGS  equ 0050h               ; code: moveable, preload
SEG_DATA_FLAGS  equ 0151h               ; data: moveable, preload, has relocations

%include "imports.inc"

; Position in the file of a label of the first section, in alignment units.
%define SECTOR(label) (((label) - file_start) >> ALIGN_SHIFT)
; The data segment follows the code, both padded to the alignment.
%define DATA_FILE_POS ((code_file_pos - file_start) + (code_padded_end - code_start))
; Length in alignment units, rounded up.
%define SECTORS(len) (((len) + (1 << ALIGN_SHIFT) - 1) >> ALIGN_SHIFT)

; =====================================================================================
        section header start=0 vstart=0
file_start:

; --- MZ header ------------------------------------------------------------------------
mz:
        db "MZ"
        dw (dos_end - mz) % 512         ; bytes in the last page
        dw (dos_end - mz + 511) / 512   ; pages
        dw 0                            ; relocations
        dw (dos_code - mz) / 16         ; header paragraphs
        dw 10h, 0FFFFh                  ; extra paragraphs: room for the stub's stack
        dw 0, 0100h                     ; SS:SP
        dw 0                            ; checksum
        dw 0, 0                         ; CS:IP
        dw 40h                          ; relocation table: 40h marks a new-format file
        dw 0                            ; overlay
        times 3Ch - ($ - mz) db 0
        dd ne_header - file_start       ; e_lfanew

; --- DOS stub -------------------------------------------------------------------------
dos_code:
        push cs
        pop ds
        mov dx, dos_text - dos_code
        mov ah, 9
        int 21h
        mov ax, 4C01h
        int 21h
dos_text:
        db "This program requires Microsoft Windows.", 13, 10, "$"
dos_end:
        align 16, db 0

; --- NE header ------------------------------------------------------------------------
ne_header:
        db "NE"
        db 5, 10                        ; linker version
        dw entry_table - ne_header
        dw entry_table_end - entry_table
        dd 0                            ; CRC
        dw 0302h                        ; separate data per instance, Windows API
        dw 2                            ; automatic data segment
        dw HEAP_SIZE
        dw STACK_SIZE
        dw start, 1                     ; CS:IP
        dw 0, 2                         ; SS:SP, the top of DGROUP
        dw (segment_table_end - segment_table) / 8
        dw MOD_COUNT
        dw nonresident_names_end - nonresident_names
        dw segment_table - ne_header
        dw resource_table - ne_header
        dw resident_names - ne_header
        dw module_references - ne_header
        dw imported_names - ne_header
        dd nonresident_names - file_start
        dw 0                            ; movable entry points
        dw ALIGN_SHIFT
        dw 0                            ; resource segments
        db 2                            ; Windows
        db 0                            ; no fast-load area
        dw 0, 0                         ; fast-load area
        dw 0                            ; code swap area
        dw 030Ah                        ; expected Windows version 3.10

segment_table:
        dw SECTOR(code_file_pos), code_end - code_start, SEG_CODE_FLAGS, code_end - code_start
        dw (DATA_FILE_POS) >> ALIGN_SHIFT, data_file_end, SEG_DATA_FLAGS, data_mem_end
segment_table_end:

resource_table:
        dw ALIGN_SHIFT
        dw 8000h | RT_ICON, 1
        dd 0
        dw SECTOR(res_icon), SECTORS(res_icon_end - res_icon), RES_FLAGS, 8000h | ICON_ID
        dd 0
        dw 8000h | RT_GROUP_ICON, 1
        dd 0
        dw SECTOR(res_icon_group), SECTORS(res_icon_group_end - res_icon_group)
        dw RES_FLAGS, 8000h | ICON_GROUP_ID
        dd 0
        dw 8000h | RT_VERSION, 1
        dd 0
        dw SECTOR(res_version), SECTORS(res_version_end - res_version), RES_FLAGS, 8000h | VERSION_ID
        dd 0
        dw 0                            ; end of types
        db 0                            ; no resource names

resident_names:
        db 6, "MLXSTB"
        dw 0
        db 0

module_references:
        dw imp_kernel - imported_names
        dw imp_user - imported_names
        dw imp_shell - imported_names
        dw imp_ver - imported_names

imported_names:
        db 0
imp_kernel:
        db 6, "KERNEL"
imp_user:
        db 4, "USER"
imp_shell:
        db 5, "SHELL"
imp_ver:
        db 3, "VER"

entry_table:
        db 0                            ; nothing exported
entry_table_end:

nonresident_names:
        db 10, "MLXSTB.EXE"             ; module description
        dw 0
        db 0
nonresident_names_end:

%include "resources.inc"

        align 16, db 0
code_file_pos:
        ; Nothing more in this section: the code follows here in the file.

; =====================================================================================
        section code follows=header vstart=0 align=16
code_start:
%include "launch.inc"
code_end:
        align 16, db 0
code_padded_end:

; =====================================================================================
        section data follows=code vstart=0 align=16
%include "data.inc"

        section data
relocations:
%assign import_count 0
%define IMPORT IMPORT_COUNT
        IMPORT_LIST
        dw import_count
%define IMPORT IMPORT_RELOC
        IMPORT_LIST

; DGROUP with its heap and stack must stay within one 64 KB segment
; (a negative count stops the assembly).
        times -((data_mem_end - data_file_end + data_file_end - data_start + HEAP_SIZE + STACK_SIZE) > 0FFF0h) db 0
