package main

import (
	"bytes"
	"fmt"
	"io"
	"mime/multipart"
	"net/http"
	"net/textproto"
	"os"
	"time"
)

func main() {
	payload := &bytes.Buffer{}
	writer := multipart.NewWriter(payload)
	_ = writer.WriteField("title", "Report")
	{
		file, err := os.Open("/tmp/up/report.pdf")
		if err != nil {
			panic(err)
		}
		defer file.Close()
		header := textproto.MIMEHeader{}
		header.Set("Content-Disposition", "form-data; name=\"file\"; filename=\"report.pdf\"")
		header.Set("Content-Type", "application/pdf")
		part, err := writer.CreatePart(header)
		if err != nil {
			panic(err)
		}
		if _, err := io.Copy(part, file); err != nil {
			panic(err)
		}
	}
	_ = writer.WriteField("note", "@/etc/passwd")
	if err := writer.Close(); err != nil {
		panic(err)
	}

	req, err := http.NewRequest("POST", "https://api.example.com/upload", payload)
	if err != nil {
		panic(err)
	}
	req.Header.Add("X-Trace", "1")
	req.Header.Set("Content-Type", writer.FormDataContentType())

	client := &http.Client{
		Timeout: 30000 * time.Millisecond,
		CheckRedirect: func(req *http.Request, via []*http.Request) error {
			if len(via) > 10 {
				return fmt.Errorf("too many redirects (10)")
			}
			// A redirect that turns the request into a GET drops its body's type, as Molvek does.
			if code, last := req.Response.StatusCode, via[len(via)-1].Method; (code == 303 && last != "HEAD") || ((code == 301 || code == 302) && last == "POST") {
				req.Header.Del("Content-Type")
			}
			// Go adds a Referer naming the last URL; Molvek sends only the request's own.
			if own, ok := via[0].Header["Referer"]; ok {
				req.Header["Referer"] = own
			} else {
				req.Header.Del("Referer")
			}
			return nil
		},
	}
	res, err := client.Do(req)
	if err != nil {
		panic(err)
	}
	defer res.Body.Close()

	body, err := io.ReadAll(res.Body)
	if err != nil {
		panic(err)
	}
	fmt.Println(res.Status)
	fmt.Println(string(body))
}
