// The main page's own functions. The window calls them by name with JSON
// arguments; the dropdowns report a choice through window.external with no
// arguments, the window reading the label the page has just written.
'use strict';

var ARROW_SRC = '../images/png_231.png';

function setDisabled(id, on) {
  var element = document.getElementById(id);
  if (element) element.disabled = on;
}

function setLabelWithArrow(label, text) {
  label.textContent = text;
  var arrow = document.createElement('img');
  arrow.src = ARROW_SRC;
  arrow.className = 'selectBoxArrow';
  arrow.alt = '';
  label.appendChild(arrow);
}

function toggleTabletSetElementDisable(param) {
  var ids = ['select_display', 'slidebar_frame', 'select_resolution', 'select_scaling', 'ButtonInit'];
  ids.forEach(function (id) { setDisabled(id, param); });
  if (param) {
    ['select_display', 'select_resolution', 'select_scaling'].forEach(function (id) {
      document.getElementById(id).innerHTML = '';
    });
  }
}

function setDiagnosisButton(param) {
  setDisabled('start_diagnosis', param);
  setDisabled('start_diagnosis_label', param);
}

function setButtonWithBackground(buttonId, labelId, param) {
  setDisabled(buttonId, param);
  setDisabled(labelId, param);
  document.getElementById(buttonId).style.background = param ? '#d3d3d3' : '#f57a4e';
}

function setRecoveryButton(param) { setButtonWithBackground('btn_dig_recovery', 'dig_recovery_label', param); }

function setSendVOCButton(param) { setButtonWithBackground('button_sendvoc', 'label_sendvoc', param); }

// The label's text is written as text: a dropdown label never takes markup.
function setDropdownLabelText(paramID, paramText) {
  var label = document.getElementById(paramID);
  if (label) setLabelWithArrow(label, paramText);
}

function updateScroll(elementId) {
  var list = document.getElementById(elementId);
  if (!list) return;
  list.style.overflowY = list.getElementsByTagName('li').length >= 5 ? 'auto' : 'hidden';
}

var VIEWS = ['right_option', 'right_setting', 'right_diagnosis', 'right_support'];
var MENU = ['option_div', 'setting_div', 'diagnosis_div', 'support_div'];

function changeView(view) {
  for (var i = 0; i < VIEWS.length; i++) {
    var chosen = i === view;
    document.getElementById(VIEWS[i]).classList.toggle('icon_hidden', !chosen);
    var entry = document.getElementById(MENU[i]);
    entry.style.background = chosen ? '#ffffff' : '#fdefe9';
    entry.style.color = chosen ? '#000000' : '#787878';
  }
}

var CHOICE_METHODS = {
  select_display: 'OnChangeSelectDisplay',
  select_resolution: 'OnChangeSelectResolution',
  select_scaling: 'OnChangeSelectScaling',
  select_language: 'OnChangeSelectSetLanguage'
};

function handleSelect(label, item) {
  setLabelWithArrow(label, item.textContent);
  label.parentNode.className = 'selectBox';
  var method = CHOICE_METHODS[label.id];
  if (method) window.external[method]();
}

// One click handler per open dropdown's item, kept so closing removes it.
var itemHandlers = new Map();

function clickLabel(label, items) {
  var box = label.parentNode;
  var opening = !box.classList.contains('active');
  box.classList.toggle('active', opening);
  Array.prototype.forEach.call(items, function (item) {
    var old = itemHandlers.get(item);
    if (old) item.removeEventListener('click', old);
    itemHandlers.delete(item);
    if (opening) {
      var handler = function () { handleSelect(label, item); };
      itemHandlers.set(item, handler);
      item.addEventListener('click', handler);
    }
  });
}

function dropdownListClose(event) {
  var target = event.target;
  var boxes = document.getElementsByClassName('selectBox');
  Array.prototype.forEach.call(boxes, function (box) {
    var label = box.querySelector('.selectBoxLabel');
    var onLabel = label && (target === label || label.contains(target));
    var onItem = target.closest && target.closest('.optionItem');
    if (!onLabel && !onItem) box.classList.remove('active');
  });
}

function replaceLineBreaks(textarea) {
  textarea.value = textarea.value.replace(/\r?\n/g, '');
}

function is_checked() {
  document.getElementById('ts-label').textContent = document.getElementById('toggleSwitch').checked ? 'On' : 'Off';
}

var diagnosisAngle = 0, restoringAngle = 0;

function rotateImage() {
  setInterval(function () {
    diagnosisAngle = (diagnosisAngle + 15) % 360;
    document.getElementById('dig_status_image_diagonosis').style.transform = 'rotate(' + diagnosisAngle + 'deg)';
  }, 20);
}

function rotateRestoringImage() {
  setInterval(function () {
    restoringAngle = (restoringAngle - 15) % 360;
    document.getElementById('dig_status_image_restoring').style.transform = 'rotate(' + restoringAngle + 'deg)';
  }, 20);
}

function showTitleForContrast(query) {
  document.getElementById('custom_title_bar').classList.toggle('icon_hidden', query.matches);
  document.getElementById('custom_title_bar_highContrast').classList.toggle('icon_hidden', !query.matches);
}

document.addEventListener('DOMContentLoaded', function () {
  Array.prototype.forEach.call(document.getElementsByTagName('textarea'), function (area) {
    area.onselectstart = function (e) { e.stopPropagation(); return true; };
    area.style.userSelect = 'text';
    if (area.classList.contains('email')) area.addEventListener('input', function () { replaceLineBreaks(area); });
  });
  Array.prototype.forEach.call(document.getElementsByClassName('selectBoxLabel'), function (label) {
    label.addEventListener('click', function () {
      clickLabel(label, label.nextElementSibling.getElementsByClassName('optionItem'));
    });
  });
  document.addEventListener('click', dropdownListClose);
  var contrast = window.matchMedia('(forced-colors: active), (-ms-high-contrast: active)');
  showTitleForContrast(contrast);
  contrast.addEventListener('change', function () { showTitleForContrast(contrast); });
});
