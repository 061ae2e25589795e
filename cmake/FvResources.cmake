# Resources embedded in our libraries and programs, found at run time by
# FindResourceW/LoadStringW (for a loaded module) and GetFileVersionInfoW (for a
# file on disk) of the platform layer's modules area (pal/modules).
#
# Each call adds one chunk to the target's "fv_resources" section: the build
# step `fvrc` (pal/modules/tools) writes the chunk and a source that places it
# there with .incbin. A resource (type and number) may be given only once per
# target; the check runs at configure time.
#
#   fv_add_resources(<target> RESOURCE <type> <id> <file> [RESOURCE ...])
#       <type> a number (10 = RT_RCDATA, ...) or a name such as XML or BINARY;
#       <id> a number; <file> relative to the calling folder, existing or made
#       by a custom command of that folder. The file's bytes are the resource
#       as they stand.
#
#   fv_add_string_table(<target> STRING <id> <text> [STRING ...])
#       A string table (RT_STRING, UTF-16) for LoadStringW; give all strings of
#       a target in one call.
#
#   fv_add_version_info(<target> [FILE_VERSION <v>] [PRODUCT_VERSION <v>]
#                       [COMPANY <text>] [DESCRIPTION <text>]
#                       [PRODUCT_NAME <text>] [ORIGINAL_FILENAME <text>])
#       The version resource (RT_VERSION 1). <v> is "1.2.3.4" or "1, 2, 3, 4"
#       (one to four numbers up to 65535); the text is kept as given for the
#       FileVersion and ProductVersion strings. Both default to the project
#       version, written "1, 0, 0, 0". OriginalFilename defaults to the
#       target's Windows name (<name>.dll or <name>.exe), InternalName is the
#       target's name (its OUTPUT_NAME when set before this call). Strings go
#       in block "040904b0", translation 0x0409/1200.

function(_fv_resource_hex out text)
  if(text STREQUAL "")
    set(${out} "-" PARENT_SCOPE)
  else()
    string(HEX "${text}" hex)
    set(${out} "${hex}" PARENT_SCOPE)
  endif()
endfunction()

# Claims the resource keys for a target; a key given twice is a configure error.
function(_fv_resource_claim target)
  get_property(claimed TARGET ${target} PROPERTY FV_RESOURCE_KEYS)
  foreach(key IN LISTS ARGN)
    if(key IN_LIST claimed)
      message(FATAL_ERROR "resources of ${target}: ${key} is given twice")
    endif()
    list(APPEND claimed "${key}")
  endforeach()
  set_property(TARGET ${target} PROPERTY FV_RESOURCE_KEYS "${claimed}")
endfunction()

# Writes the manifest and the build step of one chunk and adds its source.
function(_fv_resource_chunk target content)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "resources: ${target} is not a target")
  endif()
  get_property(count TARGET ${target} PROPERTY FV_RESOURCE_CHUNKS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR next "${count} + 1")
  set_property(TARGET ${target} PROPERTY FV_RESOURCE_CHUNKS ${next})

  set(base "${CMAKE_CURRENT_BINARY_DIR}/fv_resources/${target}_${count}")
  set(manifest "${base}.manifest")
  # The manifest holds only hex digits, numbers and keywords, so CONFIGURE
  # substitutes nothing; it is rewritten only when it changes.
  file(CONFIGURE OUTPUT "${manifest}" CONTENT "fvrc-manifest 1\n${content}" @ONLY)
  add_custom_command(
    OUTPUT "${base}.cpp" "${base}.bin"
    COMMAND fvrc "${manifest}" "${base}.bin" "${base}.cpp"
    DEPENDS fvrc "${manifest}" ${ARGN}
    COMMENT "Resources of ${target} (${count})"
    VERBATIM)
  target_sources(${target} PRIVATE "${base}.cpp")
endfunction()

function(fv_add_resources target)
  set(args ${ARGN})
  set(content "")
  set(files "")
  set(keys "")
  list(LENGTH args n)
  if(n EQUAL 0)
    message(FATAL_ERROR "fv_add_resources(${target}): no RESOURCE given")
  endif()
  while(n GREATER 0)
    if(n LESS 4)
      message(FATAL_ERROR "fv_add_resources(${target}): RESOURCE needs <type> <id> <file>")
    endif()
    list(POP_FRONT args keyword type id file)
    if(NOT keyword STREQUAL "RESOURCE")
      message(FATAL_ERROR "fv_add_resources(${target}): expected RESOURCE, got ${keyword}")
    endif()
    if(NOT id MATCHES "^[0-9]+$" OR id GREATER 65535)
      message(FATAL_ERROR "fv_add_resources(${target}): resource id ${id} is not a number up to 65535")
    endif()
    if(type MATCHES "^[0-9]+$")
      if(type EQUAL 0 OR type GREATER 65535)
        message(FATAL_ERROR "fv_add_resources(${target}): resource type ${type} is out of range")
      endif()
      set(type_field "${type}")
      math(EXPR type_key "${type}")
    elseif(type MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      _fv_resource_hex(type_field "${type}")
      string(TOUPPER "${type}" type_key)
    else()
      message(FATAL_ERROR "fv_add_resources(${target}): resource type \"${type}\" is neither a number nor a name")
    endif()
    math(EXPR id_key "${id}")
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_source_file_property(generated "${path}" GENERATED)
    if(NOT EXISTS "${path}" AND NOT generated)
      message(FATAL_ERROR "fv_add_resources(${target}): ${path} does not exist and is not made by the build")
    endif()
    _fv_resource_hex(path_field "${path}")
    string(APPEND content "resource ${type_field} ${id_key} ${path_field}\n")
    list(APPEND files "${path}")
    list(APPEND keys "${type_key}:${id_key}")
    list(LENGTH args n)
  endwhile()
  _fv_resource_claim(${target} ${keys})
  _fv_resource_chunk(${target} "${content}" ${files})
endfunction()

function(fv_add_string_table target)
  set(args ${ARGN})
  set(content "")
  set(blocks "")
  set(ids "")
  list(LENGTH args n)
  if(n EQUAL 0)
    message(FATAL_ERROR "fv_add_string_table(${target}): no STRING given")
  endif()
  while(n GREATER 0)
    if(n LESS 3)
      message(FATAL_ERROR "fv_add_string_table(${target}): STRING needs <id> <text>")
    endif()
    list(POP_FRONT args keyword id text)
    if(NOT keyword STREQUAL "STRING")
      message(FATAL_ERROR "fv_add_string_table(${target}): expected STRING, got ${keyword}")
    endif()
    if(NOT id MATCHES "^[0-9]+$" OR id GREATER 65535)
      message(FATAL_ERROR "fv_add_string_table(${target}): string id ${id} is not a number up to 65535")
    endif()
    if(text STREQUAL "")
      message(FATAL_ERROR "fv_add_string_table(${target}): string ${id} is empty")
    endif()
    math(EXPR id_key "${id}")
    _fv_resource_hex(text_field "${text}")
    string(APPEND content "string ${id_key} ${text_field}\n")
    math(EXPR block "${id_key} / 16 + 1")
    list(APPEND blocks "6:${block}")
    list(APPEND ids "${id_key}")
    list(LENGTH args n)
  endwhile()
  list(REMOVE_DUPLICATES blocks)
  set(unique_ids ${ids})
  list(REMOVE_DUPLICATES unique_ids)
  if(NOT ids STREQUAL unique_ids)
    message(FATAL_ERROR "fv_add_string_table(${target}): a string id is given twice")
  endif()
  _fv_resource_claim(${target} ${blocks})
  _fv_resource_chunk(${target} "${content}")
endfunction()

# "1.2.3.4" or "1, 2, 3, 4" -> "1.2.3.4" (missing parts are 0).
function(_fv_version_quad out text what)
  string(STRIP "${text}" stripped)
  if(NOT stripped MATCHES "^[0-9]+(( *[.,] *)[0-9]+)?(( *[.,] *)[0-9]+)?(( *[.,] *)[0-9]+)?$")
    message(FATAL_ERROR "${what} \"${text}\" is not of the form 1.2.3.4 or 1, 2, 3, 4")
  endif()
  string(REGEX MATCHALL "[0-9]+" parts "${stripped}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts n)
  endwhile()
  set(numbers "")
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "${what} \"${text}\": ${part} is larger than 65535")
    endif()
    math(EXPR value "${part}")
    list(APPEND numbers ${value})
  endforeach()
  list(JOIN numbers "." quad)
  set(${out} "${quad}" PARENT_SCOPE)
endfunction()

function(fv_add_version_info target)
  cmake_parse_arguments(V ""
    "FILE_VERSION;PRODUCT_VERSION;COMPANY;DESCRIPTION;PRODUCT_NAME;ORIGINAL_FILENAME" "" ${ARGN})
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fv_add_version_info(${target}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "fv_add_version_info: ${target} is not a target")
  endif()

  _fv_version_quad(project_quad "${PROJECT_VERSION}" "PROJECT_VERSION")
  string(REPLACE "." ", " project_text "${project_quad}")
  foreach(kind FILE PRODUCT)
    if(NOT DEFINED V_${kind}_VERSION)
      set(V_${kind}_VERSION "${project_text}")
    endif()
    _fv_version_quad(${kind}_quad "${V_${kind}_VERSION}" "fv_add_version_info(${target}) ${kind}_VERSION")
  endforeach()

  get_target_property(kind ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(kind STREQUAL "EXECUTABLE")
    set(file_type 1)
    set(windows_name "${output_name}.exe")
  elseif(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
    set(file_type 2)
    set(windows_name "${output_name}.dll")
  else()
    message(FATAL_ERROR "fv_add_version_info(${target}): only programs and shared libraries carry version information")
  endif()
  if(NOT DEFINED V_ORIGINAL_FILENAME)
    set(V_ORIGINAL_FILENAME "${windows_name}")
  endif()

  set(content "version ${FILE_quad} ${PRODUCT_quad} ${file_type}\n")
  foreach(pair
      "CompanyName;COMPANY" "FileDescription;DESCRIPTION" "FileVersion;FILE_VERSION"
      "InternalName;INTERNAL" "OriginalFilename;ORIGINAL_FILENAME" "ProductName;PRODUCT_NAME"
      "ProductVersion;PRODUCT_VERSION")
    list(GET pair 0 key)
    list(GET pair 1 field)
    if(field STREQUAL "INTERNAL")
      set(value "${output_name}")
    else()
      set(value "${V_${field}}")
    endif()
    if(NOT value STREQUAL "")
      _fv_resource_hex(key_hex "${key}")
      _fv_resource_hex(value_hex "${value}")
      string(APPEND content "vstring ${key_hex} ${value_hex}\n")
    endif()
  endforeach()
  _fv_resource_claim(${target} "16:1")
  _fv_resource_chunk(${target} "${content}")
endfunction()
